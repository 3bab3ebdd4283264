#pragma once
// Generic secret items named by service and account (the system's credential store).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform::keychain {

using vantoria_core::Result;

class Keychain {
  public:
    virtual ~Keychain() = default;
    // Checks that an item can be named by this service and account.
    virtual Result<void> prepare(const std::string& service, const std::string& account) = 0;
    // The item's secret bytes, or nothing when no such item exists.
    virtual Result<std::optional<std::string>> read(const std::string& service,
                                                    const std::string& account) = 0;
    // Creates the item or replaces its secret.
    virtual Result<void> write(const std::string& service, const std::string& account,
                               std::string_view secret) = 0;
    // True when an item was deleted, false when no such item existed.
    virtual Result<bool> remove(const std::string& service, const std::string& account) = 0;
};

using KeychainHandle = std::shared_ptr<Keychain>;

// The user's default keychain (the Secret Service on Linux).
KeychainHandle system_keychain();

}  // namespace vantoria_desktop::platform::keychain
