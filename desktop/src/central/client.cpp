/*
 * Opens a Client on a data root: two HTTPS agents, the device key loaded from its own store or
 * generated and saved there, and the store of the saved sign-in. Each step hands its failure
 * straight back, so a Client exists only when all have succeeded. The data root is made before
 * either store is created under it.
 */
#include "desktop/src/central/client.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/src/encoding/base64.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/central/download.hpp"
#include "desktop/src/central/secure_session.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;
namespace base64 = vantoria_core::encoding;

constexpr const char* invalid_key_message = "Chave inválida";

// The stored device key, or a new one saved to the store first.
Result<PrivateKey> device_key(accounts::SecureSession& store) {
    auto stored = TRY(store.load());
    // Only an empty store leads to a new key. A failed load, or a stored value of the wrong shape,
    // ends in an error instead, since a replacement would silently change the public key.
    if (!stored) {
        PrivateKey key = TRY(generate_device_key());
        std::string der = TRY(private_key_der(key.get()));
        // A failed save fails the call, so no key is used that the next start could not load.
        TRY(store.save(Json{{"key", base64::base64_encode(der)}}));
        return key;
    }
    if (!stored->is_object() || !stored->contains("key") || !(*stored)["key"].is_string())
        return fail(invalid_key_message);
    auto der = base64::base64_decode((*stored)["key"].get_ref<const std::string&>());
    if (!der) return fail("the device key is not valid Base64");
    return read_private_key(*der);
}

HttpAgent::Options agent_options(const Settings& settings, std::chrono::milliseconds timeout) {
    return {timeout, settings.ca_roots};
}

}  // namespace

Client::Client(PrivateKey device_key, HttpAgent api, HttpAgent storage)
    : device_key_(std::move(device_key)), api_(std::move(api)), storage_(std::move(storage)) {}

Result<Client> Client::open(const std::string& data_root) {
    return open(data_root, build_settings());
}

Result<Client> Client::open(const std::string& data_root, Settings settings) {
    HttpAgent api = TRY(HttpAgent::create(agent_options(settings, settings.api_timeout)));
    TRY(create_folders(data_root));
    // Declared outside the block so that the key outlives its store, which is destroyed before the
    // session store is created.
    PrivateKey key;
    {
        auto key_store = TRY(accounts::SecureSession::create(
            vantoria_core::paths::join(data_root, "central-device-key"), settings.keychain,
            settings.legacy_service));
        key = TRY(device_key(key_store));
    }
    // Encoded while `key` still owns the handle; it is moved into the client below.
    std::string public_der = TRY(public_key_der(key.get()));
    HttpAgent storage = TRY(HttpAgent::create(agent_options(settings, settings.storage_timeout)));
    auto session = TRY(
        accounts::SecureSession::create(vantoria_core::paths::join(data_root, "central-session"),
                                        settings.keychain, settings.legacy_service));

    Client client(std::move(key), std::move(api), std::move(storage));
    client.base_url_ = settings.base_url;
    client.public_key_ = base64::base64_encode(public_der);
    client.data_dir_ = data_root;
    client.server_key_ = settings.server_key;
    client.session_ = std::make_unique<accounts::SecureSession>(std::move(session));
    // Moved last, because the base URL and server key are copied out of `settings` above.
    client.settings_ = std::move(settings);
    return client;
}

}  // namespace vantoria_desktop::central
