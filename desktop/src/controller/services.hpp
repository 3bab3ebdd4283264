#pragma once
// What the controller reaches outside itself: the local accounts, the native checks around
// Kontakt and the music hosts, the desktop's folder opener, the table of job commands, the
// library installation, Kontakt's records and artwork, and the privileged writer. Tests replace
// any of them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/accounts/local_accounts.hpp"
#include "desktop/src/activation/plan.hpp"
#include "desktop/src/browser/library_artwork.hpp"

namespace vantoria_desktop::controller {

using vantoria_core::Result;
using vantoria_core::json::Json;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::ControlHandle;
using vantoria_core::pipeline::InstallOptions;
using vantoria_core::pipeline::ProgressCallback;
using vantoria_core::registration::Metadata;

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

// A library copied from a local copy into destination/folder_name, verified and indexed.
struct InstallRequest {
    std::string source, destination, folder_name;
    ControlHandle control;
    InstallOptions options;
    ProgressCallback progress;
    // Told, once the copy is in place, each path of the library folder that the library owns.
    std::function<void(const std::string&)> installed;
};

// The downloaded files of a library (paths relative to the library folder), to be indexed.
struct IndexRequest {
    std::string library;
    std::vector<std::string> paths;
    ControlHandle control;
    InstallOptions options;
    ProgressCallback progress;
};

// The library's own files: its registration record, the copy of a local copy and the indexing.
class Installer {
  public:
    virtual ~Installer() = default;
    // The registration record of the library in a folder (the version where its NICNT has none).
    virtual Result<Metadata> inspect(const std::string& folder, const std::string& version) = 0;
    // The library folder.
    virtual Result<std::string> install_full(const InstallRequest& request) = 0;
    virtual Result<void> index_download(const IndexRequest& request) = 0;
};

// Kontakt's records of the libraries on this computer.
class Records {
  public:
    virtual ~Records() = default;
    // The registration record that Kontakt's system-wide records hold for a library: the one
    // registered at the first of the folders that has one, else the one of that library name.
    virtual std::optional<Metadata> find_reference(const std::string& name,
                                                   const std::vector<std::string>& folders) = 0;
    // The folder of a Kontakt library already registered on this computer under the given
    // library folder name, when there is one.
    virtual std::optional<std::string> find_registered(const std::string& folder_name) = 0;
    // Whether neither system-wide Kontakt record of a library name exists.
    virtual Result<bool> records_absent(const std::string& name) = 0;
    // Kontakt's user-level records of a library, written and removed.
    virtual Result<void> register_user(const Metadata& record, const std::string& home) = 0;
    virtual Result<void> unregister_user(const Metadata& record, const std::string& home) = 0;
    // The HU and JDX that Kontakt's system-wide records hold for a library name, when they hold
    // one; the identity of the library the page's card stands for.
    virtual std::optional<Metadata> registered_identity(const std::string&) { return std::nullopt; }
    // A system-wide Kontakt record of a library name that is there but cannot be read (its
    // property list or its Service Center XML), to name in a refusal.
    virtual std::optional<std::string> damaged_record(const std::string&) { return std::nullopt; }
};

// The library's browser artwork following it from the registered record's folder to the new
// record's; the bookkeeping folder holds the artwork's owners.
struct ArtworkMove {
    Metadata registered, record;
    uint32_t product = 0;
    std::string home, bookkeeping;
};

// The library's browser artwork taken away.
struct ArtworkRemoval {
    Metadata record;
    uint32_t product = 0;
    std::string home, bookkeeping;
};

// Kontakt's browser artwork of a library.
class Artwork {
  public:
    virtual ~Artwork() = default;
    // The Kontakt versions whose caches were moved aside.
    virtual Result<std::vector<uint32_t>> install(const browser::ArtworkInstall& request) = 0;
    virtual Result<void> relocate(const ArtworkMove& move) = 0;
    virtual Result<void> uninstall(const ArtworkRemoval& removal) = 0;
    // Fails as the removal of the user-level records or of the artwork would, when either
    // belongs to another installation of the library; changes nothing.
    virtual Result<void> check_removal(const ArtworkRemoval& removal) = 0;
};

// The steps that run with the administrator right.
class PrivilegedStep {
  public:
    virtual ~PrivilegedStep() = default;
    // Obtains the administrator right of the process (the user may be asked).
    virtual Result<void> authorize() = 0;
    // Carries out one prepared privileged request with the writer carried in the resources
    // folder.
    virtual Result<void> apply(const activation::Plan& plan, const std::string& resources) = 0;
};

class App;

// One job command: the command object and the job's control.
using CommandHandler =
    std::function<Result<void>(App& app, const Json& command, const ControlHandle& control)>;

// A service left empty makes the flow that needs it fail with "Operação indisponível.".
struct Services {
    std::function<Result<accounts::LocalAccounts>(const std::string& root)> open_accounts;
    std::shared_ptr<NativeHosts> native;
    // Shows a folder in the desktop's file manager.
    std::function<Result<void>(const std::string& folder)> open_folder;
    std::map<std::string, CommandHandler, std::less<>> commands;

    std::shared_ptr<Installer> installer;
    std::shared_ptr<Records> records;
    std::shared_ptr<Artwork> artwork;
    std::shared_ptr<PrivilegedStep> privileged;
    // Moves a file or folder to the user's Trash.
    std::function<Result<void>(const std::string& path)> trash;
    // The local library source folder that installations must stay apart from.
    std::string source_root;
};

// Succeeds when every one of the services is there, so that a flow can refuse before it
// changes anything rather than stop half-way.
template <class... Hooks>
Result<void> available(const Hooks&... hooks) {
    if ((... && static_cast<bool>(hooks))) return {};
    return vantoria_core::fail(unavailable_message);
}

// The services of the application, with every job command of the page.
Services default_services();
// Kontakt's browser artwork, which moves or writes Kontakt's files only while `hosts` finds no
// music host running.
std::shared_ptr<Artwork> browser_artwork(std::shared_ptr<NativeHosts> hosts);
// The page's job commands.
std::map<std::string, CommandHandler, std::less<>> command_table();

}  // namespace vantoria_desktop::controller
