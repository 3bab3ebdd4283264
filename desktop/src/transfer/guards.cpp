#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

namespace files = vantoria_core::files;
using vantoria_core::UniqueFd;

// Empties the open folder `fd` (which it takes over), never following a link: folders are
// entered through no-follow opens relative to their parent, everything else is unlinked as it
// stands. Failures are ignored.
void empty_folder(UniqueFd fd) {
    // What cannot be removed stays; a failed listing ends the emptying.
    (void)files::for_each_entry(std::move(fd), [](int folder, const dirent& entry) -> Result<void> {
        if (::unlinkat(folder, entry.d_name, 0) == 0) return {};
        UniqueFd child(
            ::openat(folder, entry.d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) return {};
        empty_folder(std::move(child));
        ::unlinkat(folder, entry.d_name, AT_REMOVEDIR);
        return {};
    });
}

void remove_tree(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        ::unlink(path.c_str());  // a link or file in the folder's place goes as it stands
        return;
    }
    empty_folder(std::move(fd));
    ::rmdir(path.c_str());
}

}  // namespace

Created::Created(Created&& other) noexcept
    : path(std::exchange(other.path, {})), keep(std::exchange(other.keep, true)) {}

Created::~Created() {
    if (!keep && !path.empty()) remove_tree(path);
}

Temporary::Temporary(Temporary&& other) noexcept : path(std::exchange(other.path, {})) {}

Temporary::~Temporary() {
    if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace vantoria_desktop::transfer
