#pragma once
// The identifier of this computer that every central-service request carries. On Linux it is
// derived from /etc/machine-id for this application (HMAC-SHA256 keyed with a fixed application
// UUID, written as an upper-case hyphenated UUID), so the raw machine id never leaves the host.
// It keeps the account side's name (accounts::) but is built with the central client, which
// stands on it; the accounts module itself sits above the client.
#include <mutex>
#include <optional>
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::accounts {

using vantoria_core::Result;

// One identifier source; a success is kept for the source's lifetime, a failure is not.
class MachineIdentifier {
  public:
    explicit MachineIdentifier(std::string machine_id_path);
    Result<std::string> get();

  private:
    std::string path_;
    std::mutex lock_;
    std::optional<std::string> value_;
};

// The process-wide identifier of this computer.
Result<std::string> machine();

}  // namespace vantoria_desktop::accounts
