#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "desktop/src/kontakt/path_components.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;

constexpr size_t block_size = 1 << 20;

Result<size_t> read_some(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return os_failure();
    }
}

Result<void> read_exactly(int fd, char* buffer, size_t size) {
    while (size > 0) {
        size_t n = TRY(read_some(fd, buffer, size));
        if (n == 0) return fail("failed to fill whole buffer");
        buffer += n;
        size -= n;
    }
    return {};
}

Result<off_t> size_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_failure();
    return st.st_size;
}

// Errors with which a clone is impossible here (another file system, or one without clones).
bool cannot_clone(int error) {
    return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOSYS ||
           error == ENOTTY;
}

}  // namespace

Result<UniqueFd> open_regular(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail("Caminho inválido.");
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_failure();
    if (!S_ISREG(st.st_mode)) return fail("Arquivo especial ou link não permitido");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return os_failure();
    if (::fstat(fd.get(), &st) != 0) return os_failure();
    if (!S_ISREG(st.st_mode)) return fail("Arquivo alterado durante a abertura");
    return fd;
}

Result<bool> same_file(const std::string& a, const std::string& b,
                       const vantoria_core::pipeline::Control& control) {
    UniqueFd first = TRY(open_regular(a));
    UniqueFd second = TRY(open_regular(b));
    if (TRY(size_of(first.get())) != TRY(size_of(second.get()))) return false;

    std::unique_ptr<char[]> left(new char[block_size]);
    std::unique_ptr<char[]> right(new char[block_size]);
    for (;;) {
        TRY(control.checkpoint());
        size_t n = TRY(read_some(first.get(), left.get(), block_size));
        if (n == 0) return TRY(read_some(second.get(), right.get(), 1)) == 0;
        TRY(read_exactly(second.get(), right.get(), n));
        if (std::memcmp(left.get(), right.get(), n) != 0) return false;
    }
}

Result<bool> clone_local(int source, const std::string& target) {
    auto parts = kontakt::split_path(target);
    if (target.find('\0') != std::string::npos || parts.names.empty() ||
        parts.names.back() == ".." || (!parts.absolute && parts.names.size() < 2))
        return fail("Destino inválido");
    std::string name(parts.names.back());
    std::string parent = kontakt::absolute_prefix(parts, parts.names.size() - 1);
    if (!parts.absolute) parent.erase(0, 1);

    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return os_failure();
    UniqueFd clone(::openat(folder.get(), name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!clone) return os_failure();
    if (::ioctl(clone.get(), FICLONE, source) != 0) {
        int error = errno;
        // A failed clone leaves nothing behind, as if no file had been made.
        ::unlinkat(folder.get(), name.c_str(), 0);
        if (cannot_clone(error)) return false;
        return os_failure(error);
    }
    if (::fchmod(clone.get(), 0644) != 0) return os_failure();
    return true;
}

}  // namespace vantoria_desktop::transfer
