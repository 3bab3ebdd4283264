// The system keychain on Linux: generic items of the Secret Service (gnome-keyring, KWallet)
// through libsecret, with the attributes "service" and "account". Secrets are stored as bytes.
#include <libsecret/secret.h>

#include <memory>

#include "desktop/src/platform/glib/owned.hpp"
#include "desktop/src/platform/keychain/keychain.hpp"

namespace vantoria_desktop::platform::keychain {
namespace {

// Items are found by the schema name and both attributes, so changing any of these strings would
// leave items already stored out of reach. The entry with a null name ends the attribute list. The
// schema is static because the library is handed a pointer to it.
const SecretSchema* schema() {
    static const SecretSchema value = {"com.quellhaven.vantoria.Generic",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

std::unexpected<vantoria_core::Error> failure(const glib::GErrorPtr& error) {
    return vantoria_core::fail(error.message("Secret Service failure"));
}

// Holds no state of its own. Reading, writing and removing are synchronous calls that block the
// calling thread, possibly while the user is asked to unlock the keyring.
class SecretServiceKeychain final : public Keychain {
  public:
    // Checks the names without contacting the service. The other methods pass them as C strings
    // and do not repeat the check, so a name with a zero byte inside would be cut there: "a\0b"
    // would address the item "a".
    Result<void> prepare(const std::string& service, const std::string& account) override {
        for (const std::string* text : {&service, &account}) {
            if (text->empty() || text->find('\0') != std::string::npos ||
                !g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
                return vantoria_core::fail("Invalid keychain item name");
        }
        return {};
    }

    Result<std::optional<std::string>> read(const std::string& service,
                                            const std::string& account) override {
        glib::GErrorPtr error;
        ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, error.out(), "service",
                                                          service.c_str(), "account",
                                                          account.c_str(), nullptr));
        // The lookup returns null both on failure and when there is no such item; the error tells
        // them apart and has to be tested first.
        if (error) return failure(error);
        if (!value) return std::nullopt;
        gsize length = 0;
        // The explicit length keeps secrets that contain zero bytes whole. The bytes belong to the
        // value, so they are copied into the string before it is released on return.
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::string(bytes, length);
    }

    Result<void> write(const std::string& service, const std::string& account,
                       std::string_view secret) override {
        // The size is passed along because the secret is a view and need not end in a zero byte.
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                        "application/octet-stream"));
        // The label is what keyring managers show to the user; lookups go by the attributes
        // instead. Service "mail" and account "anna" give "mail anna".
        std::string label = service + " " + account;
        glib::GErrorPtr error;
        // An item with the same attributes in the default collection is replaced. The attributes
        // follow as pairs of name and value, and the null at the end closes the list.
        gboolean stored = secret_password_store_binary_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, error.out(),
            "service", service.c_str(), "account", account.c_str(), nullptr);
        if (error) return failure(error);
        if (!stored) return vantoria_core::fail("Secret Service refused the item");
        return {};
    }

    Result<bool> remove(const std::string& service, const std::string& account) override {
        glib::GErrorPtr error;
        gboolean removed =
            secret_password_clear_sync(schema(), nullptr, error.out(), "service", service.c_str(),
                                       "account", account.c_str(), nullptr);
        // As in read, a false result can mean a failure or that nothing matched, so the error is
        // tested before the result is returned.
        if (error) return failure(error);
        return removed != FALSE;
    }
};

}  // namespace

KeychainHandle system_keychain() {
    // Created on the first call and then shared by all callers; the language makes this
    // initialisation thread-safe.
    static KeychainHandle shared = std::make_shared<SecretServiceKeychain>();
    return shared;
}

}  // namespace vantoria_desktop::platform::keychain
