#pragma once
// What the controller reaches outside itself: the local accounts, the native checks around
// Kontakt and the music hosts, the desktop's folder opener and the table of job commands. Tests
// replace any of them.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/accounts/local_accounts.hpp"

namespace vantoria_desktop::controller {

using vantoria_core::Result;
using vantoria_core::json::Json;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::ControlHandle;

inline constexpr const char* unavailable_message = "Operação indisponível.";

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
    std::function<Result<accounts::LocalAccounts>(const std::string& root)> open_accounts;
    std::shared_ptr<NativeHosts> native;
    // Shows a folder in the desktop's file manager.
    std::function<Result<void>(const std::string& folder)> open_folder;
    // The folder of a Kontakt library already registered on this computer under the given
    // library folder name, when there is one.
    std::function<std::optional<std::string>(const std::string& folder_name)> find_registered;
    std::map<std::string, CommandHandler, std::less<>> commands;
};

// The services of the application, with every job command of the page.
Services default_services();
// The page's job commands.
std::map<std::string, CommandHandler, std::less<>> command_table();

}  // namespace vantoria_desktop::controller
