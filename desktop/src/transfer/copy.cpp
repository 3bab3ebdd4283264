#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/src/fd/read.hpp"
#include "core/src/fd/write.hpp"
#include "desktop/src/transfer/steps.hpp"

namespace vantoria_desktop::transfer::steps {
namespace {

using vantoria_core::os_failure;
using vantoria_core::read_some;
using vantoria_core::UniqueFd;

// A batch is settled once it holds this many files or written bytes.
constexpr size_t batch_files = 4096;
constexpr std::uint64_t batch_bytes = std::uint64_t{256} << 20;

// Errors with which the kernel cannot copy between these two files itself.
bool no_kernel_copy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

Result<size_t> write_block(int target, const char* data, size_t size) {
    TRY(vantoria_core::write_all(target, std::string_view(data, size)));
    return size;
}

}  // namespace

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
    size_t n = TRY(read_some(source, buffer_.get(), block_size));
    if (n == 0) return n;
    return write_block(target, buffer_.get(), n);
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

Result<Batch> Batch::open(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_failure();
    return Batch(std::move(fd));
}

Result<void> Batch::add(int written, Temporary temporary, std::string target, std::uint64_t size) {
    // Write-back starts now, so that the disk works while the next files are copied.
    if (written >= 0 && ::sync_file_range(written, 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        return os_failure();
    pending_.push_back({std::move(temporary), std::move(target)});
    if (written >= 0) {
        bytes_ += size;
        written_ = true;
    }
    if (pending_.size() >= batch_files || bytes_ >= batch_bytes) return settle();
    return {};
}

Result<void> Batch::sync() const {
    if (::syncfs(volume_.get()) != 0) return os_failure();
    return {};
}

Result<void> Batch::settle() {
    if (pending_.empty()) return {};
    std::vector<Pending> done = std::move(pending_);
    pending_.clear();
    bytes_ = 0;
    // A clone writes no data: it and its rename reach the disk together in the second flush.
    if (std::exchange(written_, false)) TRY(sync());
    for (auto& item : done)
        if (::rename(item.temporary.path.c_str(), item.target.c_str()) != 0) return os_failure();
    return sync();
}

}  // namespace vantoria_desktop::transfer::steps
