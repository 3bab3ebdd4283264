/*
 * Connects a client under test to a DevService and supplies a small seed for it. A test typically
 * builds the service from seeded(), then passes it to client_settings, which takes the addresses
 * and trust material through Endpoints. That step in between lets the same settings be made from
 * plain values when no DevService object is at hand.
 */
#pragma once
// Client settings that point at an in-process development service, with an in-memory keychain.
#include <chrono>
#include <memory>
#include <string>

#include "desktop/src/central/settings.hpp"
#include "desktop/src/platform/keychain/memory_keychain.hpp"
#include "tests/support/devservice/service.hpp"

namespace vantoria_devservice {

inline constexpr const char* test_machine = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
inline constexpr const char* test_legacy_service = "com.quellhaven.vantoria-legacy";

// Where a development service answers and what a client must trust to talk to it.
struct Endpoints {
    std::string base_url;
    std::string storage_prefix;
    std::string server_key;  // DER of the manifest key
    std::string ca_pem;
};

inline Endpoints endpoints(const DevService& service) {
    // Filled by position, so the order must follow the members of Endpoints. All four are strings,
    // and a swapped pair would still compile.
    return {service.base_url(), service.storage_prefix(), service.server_key(), service.ca_pem()};
}

inline vantoria_desktop::central::Settings client_settings(
    const Endpoints& service,
    std::shared_ptr<vantoria_desktop::platform::keychain::MemoryKeychain> keychain) {
    vantoria_desktop::central::Settings settings;
    settings.base_url = service.base_url;
    settings.storage_prefix = service.storage_prefix;
    settings.server_key = service.server_key;
    // Waits that go through this hook return at once, so they cost a test no time.
    settings.sleep = [](std::chrono::milliseconds) {};
    settings.ca_roots = service.ca_pem;
    settings.api_timeout = std::chrono::seconds(60);
    settings.storage_timeout = std::chrono::seconds(60);
    // Ownership is shared: a test that keeps its own pointer sees what the client stores, and can
    // give the same keychain to a second client.
    settings.keychain = std::move(keychain);
    settings.legacy_service = test_legacy_service;
    settings.machine = [] { return vantoria_core::Result<std::string>(test_machine); };
    return settings;
}

inline vantoria_desktop::central::Settings client_settings(
    const DevService& service,
    std::shared_ptr<vantoria_desktop::platform::keychain::MemoryKeychain> keychain) {
    return client_settings(endpoints(service), std::move(keychain));
}

// Two accounts: "ana" signs in at once, "bruno" needs an e-mail code.
inline Json test_seed() {
    // Ana owns 101 and 102 while the catalogue lists only 101, so 102 is an owned product without
    // an entry. The seed has no "libraries", so loading it publishes none.
    return Json::parse(R"({
      "accounts": [
        {"id": "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d", "email": "ana@example.com",
         "password": "senha-ana", "name": "Ana", "owned": [101, 102]},
        {"id": "0b9e8d7c-6a5f-4e3d-8c2b-1a0f9e8d7c6b", "email": "bruno@example.com",
         "password": "senha-bruno", "name": "Bruno", "verify": true, "code": "246810",
         "owned": [101]}
      ],
      "catalog": [{"id": 101, "name": "Cordas", "folder": "Cordas"}]
    })");
}

inline Options seeded() {
    Options options;
    options.seed = test_seed();
    return options;
}

// Must stay equal to the id of the first account in test_seed; load_seed keeps an id that the seed
// gives.
inline constexpr const char* ana_id = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";

}  // namespace vantoria_devservice
