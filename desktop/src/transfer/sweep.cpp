#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer::steps {
namespace {

using vantoria_core::concerning;
using vantoria_core::os_failure_at;
using vantoria_core::UniqueFd;
using vantoria_core::paths::join;

// Kontakt's files moved aside keep their own names there; no copy or indexing writes into it.
constexpr std::string_view moved_aside = ".vt-browser-backups";

// Sweeps the open folder `fd` (taken over) at `path`, `depth` levels below the library folder.
// Nothing this module writes lies deeper than the inventory reaches, so deeper folders are not
// entered. An entry that vanished meanwhile, or a folder replaced by something else, is passed
// over. A failure of the system names the file or folder it concerns.
Result<void> sweep(UniqueFd fd, const std::string& path, unsigned depth) {
    auto swept = vantoria_core::files::for_each_entry(
        std::move(fd), [&path, depth](int folder, const dirent& found) -> Result<void> {
            const char* entry = found.d_name;
            const std::string_view name = entry;
            struct stat st {};
            if (::fstatat(folder, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return {};
                return os_failure_at(join(path, name));
            }
            if (S_ISDIR(st.st_mode)) {
                if (depth >= max_depth || name == moved_aside) return {};
                if (name.starts_with(probe_prefix) && is_temporary_name(name)) {
                    // A probe folder holds only what the name check made in it.
                    Created probe(join(path, name));
                    return {};
                }
                UniqueFd child(::openat(folder, entry, folder_flags));
                if (!child) {
                    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return {};
                    return os_failure_at(join(path, name));
                }
                return sweep(std::move(child), join(path, name), depth + 1);
            }
            if (S_ISREG(st.st_mode) && is_temporary_name(name) &&
                ::unlinkat(folder, entry, 0) != 0 && errno != ENOENT)
                return os_failure_at(join(path, name));
            return {};
        });
    return concerning(path, std::move(swept));
}

}  // namespace

Result<void> sweep_temporaries(const std::string& library) {
    if (library.find('\0') != std::string::npos)
        return vantoria_core::fail(vantoria_core::messages::invalid_path_sentence);
    UniqueFd root(::open(library.c_str(), folder_flags));
    if (!root) return os_failure_at(library);
    return sweep(std::move(root), library, 0);
}

}  // namespace vantoria_desktop::transfer::steps
