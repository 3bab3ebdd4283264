/*
 * Opens regular files, compares their contents block by block, and makes clones that share the
 * source's data through the FICLONE ioctl. clone_into creates its file under the given name at
 * once, while clone_unnamed leaves it nameless until link_unnamed gives it a name. Where cloning
 * is impossible both answer with a value instead of a failure, so a caller can tell that case from
 * a real error. The comparisons fill the Comparer's two buffers anew for each block, so one
 * Comparer can serve only one comparison at a time.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/src/fd/read.hpp"
#include "core/src/files/files.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;

using vantoria_core::read_exactly;
using vantoria_core::read_some;

Result<off_t> size_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_failure();
    return st.st_size;
}

// Exactly `size` bytes from `offset` on, the descriptor's own offset left where it stands.
Result<void> read_exactly_at(int fd, char* into, size_t size, std::uint64_t offset) {
    // A read may return less than asked, so the rest is requested from the advanced offset. A file
    // that ends too early is a failure, never a short result.
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure();
        if (n == 0) return fail("failed to fill whole buffer");
        into += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Errors with which a clone is impossible here (another file system, or one without clones).
bool cannot_clone(int error) {
    return error == EOPNOTSUPP || error == EXDEV || error == EINVAL || error == ENOSYS ||
           error == ENOTTY;
}

}  // namespace

Result<UniqueFd> open_regular(const std::string& path) {
    // c_str() would end at an embedded zero byte, and the system would open a different path from
    // the one given.
    if (path.find('\0') != std::string::npos)
        return fail(vantoria_core::messages::invalid_path_sentence);
    return vantoria_core::concerning(path, steps::open_regular_in(AT_FDCWD, path));
}

Result<UniqueFd> steps::open_regular_in(int folder, const std::string& name) {
    struct stat st {};
    // Looked at before the open, because merely opening a device can have effects. The name may
    // stand for something else by the time it is opened, hence the second check on the descriptor
    // itself.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
    if (!S_ISREG(st.st_mode)) return fail("Arquivo especial ou link não permitido");
    // Should a pipe take the name in between, O_NONBLOCK keeps the open from waiting for a writer;
    // O_NOFOLLOW refuses a link there.
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return os_failure();
    if (::fstat(fd.get(), &st) != 0) return os_failure();
    if (!S_ISREG(st.st_mode)) return fail("Arquivo alterado durante a abertura");
    return fd;
}

Result<bool> same_file(const std::string& a, const std::string& b,
                       const vantoria_core::pipeline::Control& control) {
    UniqueFd first = TRY(open_regular(a));
    UniqueFd second = TRY(open_regular(b));
    return steps::Comparer().same_content(first.get(), second.get(), control);
}

Result<bool> steps::Comparer::same_content(int a, int b,
                                           const vantoria_core::pipeline::Control& control) {
    // Unequal sizes settle the answer without reading. Otherwise both files are read from their
    // descriptors' current offsets, which move along.
    if (TRY(size_of(a)) != TRY(size_of(b))) return false;
    for (;;) {
        TRY(control.checkpoint());
        size_t n = TRY(read_some(a, left_.data(), left_.size()));
        // `a` has ended; a further byte in `b` means that it grew after the sizes were compared,
        // so the contents differ.
        if (n == 0) return TRY(read_some(b, right_.data(), 1)) == 0;
        // `b` is asked for just as many bytes as `a` gave, which keeps both blocks at the same
        // position even after a short read.
        TRY(read_exactly(b, right_.data(), n));
        if (std::memcmp(left_.data(), right_.data(), n) != 0) return false;
    }
}

// Compares the first `size` bytes by positioned reads, so unlike same_content it moves neither
// descriptor's offset. Bytes beyond `size` are ignored, a file shorter than `size` fails, and size
// 0 is equal without a read.
Result<bool> steps::Comparer::same_bytes(int a, int b, std::uint64_t size,
                                         const vantoria_core::pipeline::Control& control) {
    for (std::uint64_t at = 0; at < size;) {
        TRY(control.checkpoint());
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(size - at, left_.size()));
        TRY(read_exactly_at(a, left_.data(), n, at));
        TRY(read_exactly_at(b, right_.data(), n, at));
        if (std::memcmp(left_.data(), right_.data(), n) != 0) return false;
        at += n;
    }
    return true;
}

Result<bool> clone_local(int source, const std::string& target) {
    auto place = steps::parent_and_name(target);
    if (!place) return fail(vantoria_core::messages::invalid_destination);
    UniqueFd folder(::open(place->parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return vantoria_core::os_failure_at(place->parent);
    return vantoria_core::concerning(target,
                                     steps::clone_into(source, folder.get(), place->name,
                                                       vantoria_core::files::new_file_mode()));
}

Result<bool> steps::clone_into(int source, int folder, const std::string& name, mode_t mode) {
    // O_EXCL refuses a name already taken, so an existing file is neither overwritten nor removed
    // by the clean-up after a failed clone. Mode 0600 keeps others out until the final mode is
    // set.
    UniqueFd clone(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!clone) return os_failure();
    if (::ioctl(clone.get(), FICLONE, source) != 0) {
        // Saved first, since unlinkat may overwrite errno.
        int error = errno;
        // A failed clone leaves nothing behind, as if no file had been made.
        ::unlinkat(folder, name.c_str(), 0);
        if (cannot_clone(error)) return false;
        return os_failure(error);
    }
    // A clone would keep the source's own mode: it gets the one of any new file instead.
    if (::fchmod(clone.get(), mode) != 0) return os_failure();
    return true;
}

Result<steps::UnnamedClone> steps::clone_unnamed(int source, int folder, mode_t mode) {
    // The file has no name, so closing its descriptor before it is linked frees it: the failures
    // below need no clean-up.
    UnnamedClone made{UnnamedClone::State::made,
                      UniqueFd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600))};
    if (!made.file) {
        // A file system without unnamed files (or a kernel without them) refuses them so.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)
            return UnnamedClone{UnnamedClone::State::no_unnamed_files, {}};
        return os_failure();
    }
    if (::ioctl(made.file.get(), FICLONE, source) != 0) {
        const int error = errno;
        // Told apart from no_unnamed_files, where the clone itself was not yet tried and one under
        // a name may still succeed.
        if (cannot_clone(error)) return UnnamedClone{UnnamedClone::State::cannot_clone, {}};
        return os_failure(error);
    }
    if (::fchmod(made.file.get(), mode) != 0) return os_failure();
    return made;
}

Result<bool> steps::link_unnamed(int file, int folder, const std::string& name) {
    // The empty path with AT_EMPTY_PATH links the descriptor's own file. linkat replaces nothing:
    // a name already in use comes back as a failure.
    if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    // Kernels before 6.10 link a file by its descriptor only for a process that may look up any
    // path (ENOENT otherwise).
    if (errno == ENOENT) return false;
    return os_failure();
}

}  // namespace vantoria_desktop::transfer
