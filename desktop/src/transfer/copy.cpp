#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/src/fd/read.hpp"
#include "core/src/fd/write.hpp"
#include "desktop/src/transfer/steps.hpp"

namespace vantoria_desktop::transfer::steps {
namespace {

using vantoria_core::concerning;
using vantoria_core::os_failure;
using vantoria_core::os_failure_at;
using vantoria_core::read_some;
using vantoria_core::UniqueFd;

// A batch is settled once it holds this many files or written bytes (every settle waits for two
// flushes of the volume, a journal commit each, and no copying goes on meanwhile; the kernel's
// own write-back of dirty data keeps the disk busy between settles).
constexpr size_t batch_files = 65536;
constexpr std::uint64_t batch_bytes = std::uint64_t{1} << 30;
// ... or once its files lie in this many folders, each held open until the settle.
constexpr size_t batch_folders = 256;
// Written copies wait as unnamed files only where the process may hold this many files open.
constexpr rlim_t min_open_files = 8192;

// Errors with which the kernel cannot copy between these two files itself.
bool no_kernel_copy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

Result<size_t> write_block(int target, const char* data, size_t size) {
    TRY(vantoria_core::write_all(target, std::string_view(data, size)));
    return size;
}

// Whether this kernel lets the process link an unnamed file of `folder` by its descriptor, tried
// once with a file linked under a temporary name and removed again (a stop in between leaves a
// temporary that the next run sweeps).
bool links_unnamed(int folder) {
    UniqueFd file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file) return false;
    const std::string name = temporary_name(copy_prefix);
    if (!link_unnamed(file.get(), folder, name).value_or(false)) return false;
    ::unlinkat(folder, name.c_str(), 0);
    return true;
}

// How many unnamed files a batch may hold open: a quarter of the process's limit of open files,
// none where that limit is small (the usual 1024 would settle a batch every 256 files).
size_t unnamed_room(int folder) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < min_open_files) return 0;
    return links_unnamed(folder) ? std::min<size_t>(batch_files, limit.rlim_cur / 4) : 0;
}

}  // namespace

Result<Batch> Batch::open(const std::string& folder) {
    SharedFolder volume = TRY(concerning(folder, open_folder(AT_FDCWD, folder)));
    const size_t room = unnamed_room(volume->fd.get());
    return Batch(std::move(volume), folder, room);
}

Result<size_t> Copier::next_block(int source, int target) {
    if (kernel_) {
        for (;;) {
            ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, block_size, 0);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            // Only before anything was copied may the copy go on by reads and writes: the file
            // offsets then still stand at the start.
            if (!no_kernel_copy(errno) || started_) return os_failure();
            kernel_ = false;
            break;
        }
    }
    size_t n = TRY(read_some(source, buffer_.data(), buffer_.size()));
    if (n == 0) return n;
    return write_block(target, buffer_.data(), n);
}

Result<size_t> Copier::block(int source, int target) {
    size_t n = TRY(next_block(source, target));
    started_ = started_ || n > 0;
    return n;
}

void Copier::start_file() {
    kernel_ = true;
    started_ = false;
}

Result<SharedFolder> open_folder(int at, const std::string& name) {
    UniqueFd fd(::openat(at, name.c_str(), folder_flags));
    if (!fd) return os_failure();
    return shared_folder(std::move(fd));
}

Result<SharedFolder> shared_folder(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_failure();
    return std::make_shared<const OpenFolder>(OpenFolder{std::move(fd), st.st_dev});
}

Result<void> Batch::add(int written, SharedFolder folder, Temporary temporary, std::string name,
                        std::uint64_t size) {
    // No write-back is started here: on ext4 a started write-back allocates the file's blocks
    // and submits its pages in this thread, one file at a time, which costs the copy more than
    // the overlap gains; the flush of the settle writes them together.
    note_volume(folder);
    if (pending_.empty() || pending_.back().folder != folder) ++folders_;
    pending_.push_back({std::move(folder), std::move(temporary), std::move(name), {}});
    return added(written >= 0, size);
}

Result<void> Batch::add_unnamed(UniqueFd file, SharedFolder folder, std::string path,
                                std::uint64_t size) {
    note_volume(folder);
    if (pending_.empty() || pending_.back().folder != folder) ++folders_;
    pending_.push_back({std::move(folder), Temporary(""), std::move(path), std::move(file)});
    ++unnamed_;
    return added(true, size);
}

// Notes the `size` bytes of a written copy just added (0 for a clone), and settles a batch grown
// large.
Result<void> Batch::added(bool written, std::uint64_t size) {
    if (written) {
        bytes_ += size;
        written_ = true;
    }
    if (pending_.size() >= batch_files || bytes_ >= batch_bytes || folders_ >= batch_folders ||
        (unnamed_ > 0 && unnamed_ >= unnamed_room_))
        return settle();
    return {};
}

void Batch::note_volume(const SharedFolder& folder) {
    const bool known = std::any_of(volumes_.begin(), volumes_.end(), [&](const auto& volume) {
        return volume->device == folder->device;
    });
    if (!known) volumes_.push_back(folder);
}

void Batch::linked(SharedFolder folder) {
    note_volume(folder);
    linked_ = true;
}

Result<void> Batch::sync() const {
    for (const auto& volume : volumes_)
        if (::syncfs(volume->fd.get()) != 0) return os_failure_at(folder_);
    return {};
}

Result<void> Batch::settle() {
    if (pending_.empty() && !linked_) return {};
    linked_ = false;
    std::vector<Pending> done = std::move(pending_);
    pending_.clear();
    bytes_ = 0;
    folders_ = 0;
    // A clone writes no data: it and its rename reach the disk together in the second flush.
    if (std::exchange(written_, false)) TRY(sync());
    unnamed_ = 0;
    for (auto& item : done)
        TRY(place(item));
    return sync();
}

// Moves a pending file into place: a temporary renamed over its target, an unnamed file linked
// under its name and closed. A failure names the target.
Result<void> Batch::place(Pending& item) const {
    const int folder = item.folder->fd.get();
    if (item.unnamed) {
        const std::string& path = item.name;  // the target's whole path
        auto linked = [&]() -> Result<void> {
            // Only a kernel found to link unnamed files makes them wait.
            if (!TRY(link_unnamed(item.unnamed.get(), folder, path.substr(path.rfind('/') + 1))))
                return os_failure(ENOENT);
            return close_file(std::move(item.unnamed));
        };
        return concerning(path, linked());
    }
    const std::string& path = item.temporary.path;
    const char* temporary = path.c_str() + path.rfind('/') + 1;
    if (::renameat(folder, temporary, folder, item.name.c_str()) != 0)
        return os_failure_at(path.substr(0, temporary - path.c_str()) + item.name);
    item.temporary.path.clear();  // moved into place: nothing left to remove
    return {};
}

}  // namespace vantoria_desktop::transfer::steps
