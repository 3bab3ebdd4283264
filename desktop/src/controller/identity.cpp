// Which library a folder holds, and where a library folder may lie. A product's library is known
// by its registration record (the NICNT's name, HU and JDX), never by "a folder with a NICNT":
// every step that reads, trashes, replaces, updates, configures or registers a library folder
// asks here first. Libraries do not nest: none lies inside another library's folder or inside
// the Trash, and none holds another below it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"

namespace vantoria_desktop::controller {

namespace {

using vantoria_core::fail;
namespace paths = vantoria_core::paths;

constexpr const char* inside_library_message = "Este destino fica dentro de outra biblioteca: ";
constexpr const char* in_trash_message = "Escolha um destino fora da Lixeira.";
// Product id in decimal -> {"name", "hu", "jdx"} of the library its installations read.
constexpr const char* identities_file = "library-identities.json";

Result<Json> kept_identities(const AccountFiles& files) {
    Json kept = TRY(read_json(TRY(files.file(identities_file)), Json::object()));
    return kept.is_object() ? kept : Json::object();
}

// Whether `folder` or a folder above it is the home's Trash itself, also where it is reached by
// another path (a bind mount of it): the same folder of the same file system.
bool reaches(const std::string& folder, const std::string& trash_folder) {
    struct stat trash {};
    if (::stat(trash_folder.c_str(), &trash) != 0) return false;
    for (std::optional<std::string> level = folder; level; level = paths::parent(*level)) {
        struct stat here {};
        if (::stat(level->c_str(), &here) == 0 && here.st_dev == trash.st_dev &&
            here.st_ino == trash.st_ino)
            return true;
        if (*level == "/") break;
    }
    return false;
}

// The Trash of the desktop (the freedesktop one in the home's data folder, ".Trash-<uid>" at a
// volume's top) and of macOS (".Trash" in the home, ".Trashes" at a volume's top).
bool in_trash(const std::string& folder) {
    for (std::string_view name : paths::components(folder).names)
        if (name == ".Trash" || name == ".Trashes" || name.starts_with(".Trash-")) return true;
    auto home = platform_paths::user_home();
    if (!home || home->empty()) return false;
    const std::string trash_folder = paths::join(*home, ".local/share/Trash");
    return paths::inside(folder, trash_folder) || reaches(folder, trash_folder);
}

// A library folder of another product of the account: recorded, or the target of its
// unfinished installation, and there now.
struct OtherFolder {
    std::string folder, name;
};

// The name of a product's library in the catalogue; its number where the catalogue has none.
std::string library_name(const App& app, uint32_t id) {
    const auto entry = app.metadata(id);
    return entry ? text(*entry, "name") : std::to_string(id);
}

std::vector<OtherFolder> other_folders(const App& app, uint32_t id) {
    const AccountFiles files = app.account_root();
    const Json recorded = files.locations().value_or(Json::object());
    std::vector<OtherFolder> found;
    for (uint32_t other : app.owned()) {
        if (other == id) continue;
        const std::string name = library_name(app, other);
        const Json job = files.job_record(other).value_or(Json::object());
        for (const auto& folder :
             {text_if(recorded, std::to_string(other)), text_if(job, "target")})
            if (folder && vantoria_core::files::is_folder(*folder))
                found.push_back({*folder, name});
    }
    return found;
}

// No other product's folder lies below `library`.
Result<void> no_other_folder_below(const App& app, uint32_t id, const std::string& library,
                                   const char* message) {
    for (const OtherFolder& other : other_folders(app, id))
        if (other.folder != library && paths::inside(other.folder, library))
            return fail(kontakt::naming(message + other.name, other.folder));
    return {};
}

// Partial files lie where the files of their download go: nowhere deeper than this below the
// folder of a library inside another.
constexpr int partial_depth = 16;

// A partial file of another product's download, and the folder that holds it.
struct OtherPartial {
    std::string folder;
    central::PartialFile partial;
};

// The first partial download file below `folder` (`level` levels down, links never entered)
// that belongs to another product's download than `id`'s.
Result<std::optional<OtherPartial>> other_partial(const std::string& folder, uint32_t id,
                                                  int level) {
    if (level >= partial_depth) return std::nullopt;
    vantoria_core::UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return vantoria_core::os_failure_at(folder);
    std::optional<OtherPartial> found;
    auto walked = vantoria_core::files::for_each_entry(
        std::move(fd), [&](int at, const dirent& entry) -> Result<void> {
            struct stat st {};
            if (found) return {};
            if (::fstatat(at, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT
                           ? Result<void>{}
                           : vantoria_core::os_failure_at(paths::join(folder, entry.d_name));
            if (S_ISDIR(st.st_mode))
                found = TRY(other_partial(paths::join(folder, entry.d_name), id, level + 1));
            else if (auto partial = central::partial_file(entry.d_name);
                     S_ISREG(st.st_mode) && partial && partial->product != id)
                found = OtherPartial{folder, std::move(*partial)};
            return {};
        });
    TRY(vantoria_core::concerning(folder, std::move(walked)));
    return found;
}

// The folder the download of a partial file went to, as it lies now: the download's receipt
// names the file the partial grows into, whose folder within the library ends the folder that
// holds the partial. That folder itself where the receipt does not tell.
std::string download_folder(const App& app, const OtherPartial& found) {
    const Json receipt =
        read_json(app.client().receipt(found.partial.product), Json()).value_or(Json());
    const Json* entries = member(receipt, "files");
    if (!entries || !entries->is_array()) return found.folder;
    for (const Json& entry : *entries) {
        const auto path = text_if(entry, "path");
        const auto digest = text_if(entry, "sha256");
        if (!path || !digest || !paths::equal_ignoring_ascii_case(*digest, found.partial.sha256))
            continue;
        const auto names = paths::components(*path);
        if (names.names.empty()) continue;
        const size_t within = names.names.size() - 1;
        std::optional<std::string> top = found.folder;
        for (size_t level = 0; level < within && top; ++level)
            top = paths::parent(*top);
        if (top && paths::relative(found.folder, *top) == (within ? names.prefix(within) : ""))
            return *top;
    }
    return found.folder;
}

}  // namespace

Result<void> keep_identity(const AccountFiles& files, uint32_t id, const Metadata& record) {
    Json kept = TRY(kept_identities(files));
    kept[std::to_string(id)] = {{"name", record.name}, {"hu", record.hu}, {"jdx", record.jdx}};
    return vantoria_core::account_storage::atomic(TRY(files.file(identities_file)),
                                                  vantoria_core::json::dump(kept));
}

// The library as this account's installations read it from its NICNT; then as Kontakt's
// records hold it; else by the catalogue's name alone.
kontakt::Identity App::library_identity(uint32_t id) const {
    kontakt::Identity identity;
    const Json kept =
        copied(kept_identities(account_root()).value_or(Json::object()), std::to_string(id));
    if (auto name = text_if(kept, "name"))
        return {*name, text_if(kept, "hu"), text_if(kept, "jdx")};
    auto entry = metadata(id);
    if (!entry) return identity;
    identity.name = text(*entry, "name");
    if (identity.name.empty() || !services_.records) return identity;
    if (auto registered = services_.records->registered_identity(identity.name)) {
        identity.hu = registered->hu;
        identity.jdx = registered->jdx;
    }
    return identity;
}

bool App::holds_library(uint32_t id, const std::string& folder) const {
    return static_cast<bool>(kontakt::holds(folder, library_identity(id)));
}

std::optional<std::string> App::registered_elsewhere(uint32_t id, const std::string& folder) const {
    const std::string name = library_identity(id).name;
    if (name.empty() || !services_.records) return std::nullopt;
    auto registered = services_.records->registered_identity(name);
    if (!registered || registered->library == folder || !holds_library(id, registered->library))
        return std::nullopt;
    // The same folder reached by another path is this installation's.
    struct stat here, there;
    if (::stat(folder.c_str(), &here) == 0 && ::stat(registered->library.c_str(), &there) == 0 &&
        here.st_dev == there.st_dev && here.st_ino == there.st_ino)
        return std::nullopt;
    return registered->library;
}

Result<void> App::recorded_library(uint32_t id, const std::string& folder,
                                   const char* not_there) const {
    if (!kontakt::library_at_top(folder)) return fail(kontakt::naming(not_there, folder));
    return kontakt::holds(folder, library_identity(id));
}

Result<void> App::holds_no_other_library(uint32_t id, const std::string& library,
                                         const char* message) const {
    if (vantoria_core::files::present(library)) {
        const std::string canonical = TRY(vantoria_core::files::real_folder_path(library));
        std::vector<std::string> found;
        TRY(kontakt::find_nicnt(canonical, 0, found));
        for (const std::string& nicnt : found) {
            const std::string holder = paths::parent(nicnt).value_or(nicnt);
            if (holder == library) continue;
            return fail(
                kontakt::naming(message + kontakt::library_at(holder).value_or(holder), holder));
        }
        // Another library's download that did not finish, its partial files moved in with it.
        if (auto partial = TRY(other_partial(canonical, id, 0)))
            return fail(kontakt::naming(message + library_name(*this, partial->partial.product),
                                        download_folder(*this, *partial)));
    }
    return no_other_folder_below(*this, id, library, message);
}

Result<void> App::apart_from_other_libraries(uint32_t id, const std::string& library) const {
    if (in_trash(library)) return fail(kontakt::naming(in_trash_message, library));
    for (auto above = paths::parent(library); above && *above != "/"; above = paths::parent(*above))
        if (auto name = kontakt::library_at(*above))
            return fail(kontakt::naming(inside_library_message + *name, *above));
    for (const OtherFolder& other : other_folders(*this, id))
        if (paths::inside(library, other.folder))
            return fail(kontakt::naming(inside_library_message + other.name, other.folder));
    return no_other_folder_below(*this, id, library, holds_library_message);
}

}  // namespace vantoria_desktop::controller
