#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

// Empties the open folder `fd` (which it takes over), never following a link: folders are
// entered through no-follow opens relative to their parent, everything else is unlinked as it
// stands. Failures are ignored.
void empty_folder(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
        int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        empty_folder(child);
        ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
    }
    ::closedir(dir);
}

void remove_tree(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlink(path.c_str());  // a link or file in the folder's place goes as it stands
        return;
    }
    empty_folder(fd);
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
