#pragma once
// What the central-service client is set up with. The defaults are the build's fixed settings;
// tests construct their own.
#include <chrono>
#include <functional>
#include <string>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/keychain/keychain.hpp"

namespace vantoria_desktop::central {

struct Settings {
    // The service's base address (path "/vantoria"); requests go to base_url + "/client".
    std::string base_url;
    // The service's RSA public key: DER of a PKCS#1 RSAPublicKey.
    std::string server_key;
    // Object-storage addresses of blocks must begin with this.
    std::string storage_prefix;
    // PEM certificates: the only roots TLS trusts.
    std::string ca_roots;
    std::chrono::milliseconds api_timeout{300'000};
    std::chrono::milliseconds storage_timeout{120'000};
    // The interface language sent with account operations ("pt", "es" or "en").
    std::string language = "pt";
    platform::keychain::KeychainHandle keychain;
    // The keychain service of an earlier release ("": none).
    std::string legacy_service;
    // Waits between attempts at a block (in ticks of 100 ms).
    std::function<void(std::chrono::milliseconds)> sleep;
    // The hardware identifier sent with every request.
    std::function<vantoria_core::Result<std::string>()> machine;
};

// The build's settings: built-in base address, service key, storage prefix, web-PKI roots,
// the interface language of the process, the system keychain and this computer's identifier.
Settings build_settings();

}  // namespace vantoria_desktop::central
