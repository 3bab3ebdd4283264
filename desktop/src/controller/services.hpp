#pragma once
// What the controller reaches outside itself: the account side, the native checks around Kontakt
// and the music hosts, and the table of job commands. Each comes with the issue that builds it;
// until then the default services answer every use with a clear error, so that no command
// pretends to succeed.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::controller {

using vantoria_core::Result;
using vantoria_core::json::Json;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::ControlHandle;

inline constexpr const char* unavailable_message = "Operação indisponível.";

// The local accounts with the central service client.
class AccountSide {
  public:
    virtual ~AccountSide() = default;
    // Restores the saved sign-in; nothing saved is a success.
    virtual Result<void> restore() = 0;
};

// The native checks and actions around running music hosts.
class NativeHosts {
  public:
    virtual ~NativeHosts() = default;
    // "Kontakt 7" and "Kontakt 8", once per running instance.
    virtual Result<std::vector<std::string>> kontakt_running() = 0;
    // Quits them and waits until they are gone, honouring the job's pause and cancel.
    virtual Result<void> close_kontakt(const Control& control) = 0;
    // Fails while any music host runs.
    virtual Result<void> ensure_idle() = 0;
};

class App;

// One job command: the command object and the job's control.
using CommandHandler =
    std::function<Result<void>(App& app, const Json& command, const ControlHandle& control)>;

struct Services {
    std::function<Result<std::unique_ptr<AccountSide>>(const std::string& root)> open_accounts;
    std::shared_ptr<NativeHosts> native;
    std::map<std::string, CommandHandler, std::less<>> commands;
};

// The services of the application as far as they are built.
Services default_services();

}  // namespace vantoria_desktop::controller
