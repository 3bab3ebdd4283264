#include "core/src/archive/file.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace vantoria_core::archive {

DescriptorFile::DescriptorFile(UniqueFd fd) : fd_(std::move(fd)), buffer_(buffer_size) {}

Result<uint64_t> DescriptorFile::length() {
    ++system_calls_;
    const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
    if (end < 0) return os_failure();
    return static_cast<uint64_t>(end);
}

Result<void> DescriptorFile::seek(uint64_t position) {
    if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        return os_failure(EINVAL);
    }
    position_ = position;
    return {};
}

Result<size_t> DescriptorFile::read_some(char* into, size_t size) {
    if (size == 0) return size_t{0};
    const bool inside = position_ >= buffer_start_ && position_ < buffer_start_ + buffered_;
    if (!inside) {
        // Large reads go straight to the caller; small ones refill the buffer first.
        char* target = size >= buffer_size ? into : buffer_.data();
        const size_t want = size >= buffer_size ? size : buffer_size;
        ssize_t got;
        do {
            ++system_calls_;
            got = ::pread(fd_.get(), target, want, static_cast<off_t>(position_));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return os_failure();
        if (target == into) {
            position_ += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        }
        buffer_start_ = position_;
        buffered_ = static_cast<size_t>(got);
        if (buffered_ == 0) return size_t{0};
    }
    const size_t offset = static_cast<size_t>(position_ - buffer_start_);
    const size_t count = std::min(size, buffered_ - offset);
    std::memcpy(into, buffer_.data() + offset, count);
    position_ += count;
    return count;
}

Result<void> MemoryFile::seek(uint64_t position) {
    position_ = position;
    return {};
}

Result<size_t> MemoryFile::read_some(char* into, size_t size) {
    if (position_ >= bytes_.size()) return size_t{0};
    const size_t count = std::min<uint64_t>(size, bytes_.size() - position_);
    std::memcpy(into, bytes_.data() + position_, count);
    position_ += count;
    return count;
}

Result<std::string> read(File& file, size_t n) {
    std::string out(n, '\0');
    size_t done = 0;
    while (done < n) {
        const size_t got = TRY(file.read_some(out.data() + done, n - done));
        if (got == 0) return fail("failed to fill whole buffer");
        done += got;
    }
    return out;
}

}  // namespace vantoria_core::archive
