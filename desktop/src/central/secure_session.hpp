#pragma once
// One JSON document kept in the keychain under one account name, with the move of an item left
// under an earlier release's service name.
// It keeps the account side's name (accounts::) but is built with the central client, which
// stands on it; the accounts module itself sits above the client.
#include <string>

#include "core/src/accounts/session_store.hpp"
#include "desktop/src/platform/keychain/keychain.hpp"

namespace vantoria_desktop::accounts {

using vantoria_core::Result;
using vantoria_core::json::Json;

inline constexpr const char* keychain_service = "com.quellhaven.vantoria";

class SecureSession final : public vantoria_core::accounts::SessionStore {
  public:
    struct Entry {
        std::string service;
        std::string account;
    };

    // `account_path` is turned into text (ill-formed UTF-8 becomes U+FFFD). An empty
    // `legacy_service` means no earlier release ever stored anything.
    static Result<SecureSession> create(const std::string& account_path,
                                        platform::keychain::KeychainHandle keychain,
                                        const std::string& legacy_service);

    Result<std::optional<Json>> load() override;
    Result<void> save(const Json& document) override;
    Result<void> clear() override;

  private:
    SecureSession(platform::keychain::KeychainHandle keychain, Entry current,
                  std::optional<Entry> legacy);
    Result<std::optional<Json>> migrate();

    platform::keychain::KeychainHandle keychain_;
    Entry current_;
    std::optional<Entry> legacy_;
};

}  // namespace vantoria_desktop::accounts
