// Checks that a build trusts the development service it is configured for:
//   vt_dev_sign_in_check <email> [product] <password-file
// Signs in with the build's own settings (base address, built-in roots, central public key;
// only the keychain is kept in memory, in a temporary data folder), then fetches and verifies
// the signed download manifest of the product (default 1). Prints what it saw; exit status 0
// when both succeeded.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/src/random/random.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/platform/keychain/memory_keychain.hpp"

namespace {

int check(const std::string& data, const std::string& email, const std::string& password,
          uint32_t product) {
    auto settings = vantoria_desktop::central::build_settings();
    settings.keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
    auto client = vantoria_desktop::central::Client::open(data, std::move(settings));
    if (!client) {
        std::fprintf(stderr, "cannot open the client: %s\n", client.error().text().c_str());
        return 1;
    }
    auto signed_in =
        client->action("login", {{"email", email}, {"password", password}, {"remember", false}});
    if (!signed_in || !client->account()) {
        std::fprintf(stderr, "sign-in at %s failed: %s\n", client->base_url().c_str(),
                     signed_in ? "no account in the reply" : signed_in.error().text().c_str());
        return 1;
    }
    std::printf("signed in at %s as %s\n", client->base_url().c_str(),
                client->account()->value("name", email).c_str());
    auto manifest = client->signed_manifest(product, vantoria_core::random::uuid_v4());
    if (!manifest) {
        std::fprintf(stderr, "manifest of product %u: %s\n", product,
                     manifest.error().text().c_str());
        return 1;
    }
    std::printf("manifest of product %u verified with the built-in key (%zu files)\n", product,
                manifest->value("files", vantoria_core::json::Json::array()).size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <email> [product] <password-file\n", argv[0]);
        return 2;
    }
    // The password comes on standard input: a command line is readable by every local user.
    std::string password;
    std::getline(std::cin, password);
    uint32_t product = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 1;
    std::string data =
        (std::filesystem::temp_directory_path() / "vt-sign-in-check-XXXXXX").string();
    if (!::mkdtemp(data.data())) return 1;
    int status = check(data, argv[1], password, product);
    std::filesystem::remove_all(data);
    return status;
}
