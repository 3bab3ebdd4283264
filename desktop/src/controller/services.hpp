#pragma once
// What the controller reaches outside itself: the local accounts, the native checks around
// Kontakt and the music hosts, the desktop's folder opener and the table of job commands. Tests
// replace any of them.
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

// Where the browser artwork of a library goes and the pictures it is made from.
struct ArtworkFiles {
    std::string library;         // the library folder
    std::string home;            // the user's home folder
    std::string artwork_folder;  // the bookkeeping folder of the artwork's owners
    std::string image_file;      // the catalogue picture
    std::optional<std::string> wallpaper, tile, banner;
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

    // Kontakt's records and artwork of a library, for the uninstallation and the repair of
    // references (the hooks they share with the installation follow below).
    //
    // The registration record that Kontakt's system-wide records hold for a library: the one
    // registered at the first of the folders that has one, else the one of that library name.
    std::function<std::optional<Metadata>(const std::string& name,
                                          const std::vector<std::string>& folders)>
        find_reference;
    // Whether neither system-wide Kontakt record of a library name exists.
    std::function<Result<bool>(const std::string& name)> records_absent;
    // A system-wide Kontakt record of a library name that is there but cannot be read (its
    // property list or its Service Center XML), to name in a refusal; may be left unset.
    std::function<std::optional<std::string>(const std::string& name)> damaged_record;
    // Removes Kontakt's user-level records of a library.
    std::function<Result<void>(const Metadata& record, const std::string& home)> unregister_user;
    // The library's browser artwork follows it from the registered record's folder to the new
    // record's; the bookkeeping folder holds the artwork's owners.
    std::function<Result<void>(const Metadata& registered, const Metadata& record, uint32_t product,
                               const std::string& home, const std::string& bookkeeping)>
        relocate_artwork;
    // Removes the library's browser artwork.
    std::function<Result<void>(const Metadata& record, uint32_t product, const std::string& home,
                               const std::string& bookkeeping)>
        uninstall_artwork;
    // Fails as the removal of the user-level records or of the artwork would, when either
    // belongs to another installation of the library; changes nothing.
    std::function<Result<void>(const Metadata& record, uint32_t product,
                               const std::string& bookkeeping)>
        check_removal;

    // The folder of a Kontakt library already registered on this computer under the given
    // library folder name, when there is one.
    std::function<std::optional<std::string>(const std::string& folder_name)> find_registered;
    std::map<std::string, CommandHandler, std::less<>> commands;

    // The library installation, Kontakt's records and the privileged writer. A hook left empty
    // makes the flow that needs it fail with "Operação indisponível.".
    //
    // The registration record of the library in a folder (the version where its NICNT has none).
    std::function<Result<Metadata>(const std::string& folder, const std::string& version)> inspect;
    // Copies a local copy of a library into destination/folder_name, verifies and indexes it;
    // the library folder.
    std::function<Result<std::string>(const std::string& source, const std::string& destination,
                                      const std::string& folder_name, ControlHandle control,
                                      const InstallOptions& options, ProgressCallback progress)>
        install_full;
    // Indexes the downloaded files (paths relative to the library folder).
    std::function<Result<void>(const std::string& library, const std::vector<std::string>& paths,
                               ControlHandle control, const InstallOptions& options,
                               ProgressCallback progress)>
        index_download;
    // Kontakt's user-level records of a library.
    std::function<Result<void>(const Metadata& record, const std::string& home)> register_user;
    // Kontakt's browser artwork of a library; the Kontakt versions whose caches were moved aside.
    std::function<Result<std::vector<uint32_t>>(const Metadata& record, uint32_t product,
                                                const ArtworkFiles& files)>
        install_artwork;
    // Obtains the administrator right of the process (the user may be asked).
    std::function<Result<void>()> authorize;
    // Carries out one prepared privileged request with the writer carried in the resources
    // folder.
    std::function<Result<void>(const activation::Plan& plan, const std::string& resources)>
        apply_privileged;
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
// The page's job commands.
std::map<std::string, CommandHandler, std::less<>> command_table();

}  // namespace vantoria_desktop::controller
