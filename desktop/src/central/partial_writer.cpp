#include "desktop/src/central/partial_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/src/encoding/hex.hpp"
#include "core/src/fd/io_buffer.hpp"
#include "core/src/fd/write.hpp"

namespace vantoria_desktop::central {
namespace {

using Clock = std::chrono::steady_clock;

// Measured with the steady clock itself: the thread may not read a clock that a test replaced
// on the download's thread.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr size_t prefix_piece = 1024 * 1024;

}  // namespace

PartialWriter::PartialWriter(int fd, uint64_t length, std::string file)
    : fd_(fd), end_(length), file_(std::move(file)) {}

PartialWriter::~PartialWriter() {
    // A failure met while the download already ends with another one is not its cause.
    if (pending_) (void)pending_->get();
}

void PartialWriter::read_back_prefix(bool blocks_follow) {
    if (blocks_follow)
        pending_ = std::async(std::launch::async, [this] { return read_prefix(); });
    else
        pending_ = std::async(std::launch::deferred, [this] { return read_prefix(); });
}

Result<std::optional<PartialWriter::Written>> PartialWriter::settle() {
    if (!pending_) return std::optional<Written>();
    Result<Written> written = pending_->get();
    pending_.reset();
    if (!written) return fail(std::move(written).error());
    return std::optional<Written>(*written);
}

void PartialWriter::start(std::string block, bool binary) {
    pending_ = std::async(std::launch::async, [this, block = std::move(block), binary]() mutable {
        return append(std::move(block), binary);
    });
}

Result<PartialWriter::Written> PartialWriter::write_last(std::string block, bool binary) {
    return append(std::move(block), binary);
}

Digest PartialWriter::digest() {
    return Digest{read_, vantoria_core::encoding::hex(sha_.finish())};
}

// Up to `length` bytes at the read-back offset into `into`: fewer only at the end of the file.
Result<uint64_t> PartialWriter::read_back(char* into, uint64_t length) {
    uint64_t count = 0;
    while (count < length) {
        ssize_t n = ::pread(fd_, into + count, length - count, static_cast<off_t>(read_ + count));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return vantoria_core::os_failure_at(file_);
        if (n == 0) break;
        count += static_cast<uint64_t>(n);
    }
    sha_.update(into, count);
    read_ += count;
    return count;
}

Result<PartialWriter::Written> PartialWriter::read_prefix() {
    auto start = Clock::now();
    uint64_t length = end_;
    vantoria_core::IoBuffer buffer(std::min<uint64_t>(prefix_piece, length + 1));
    while (read_ < length) {
        uint64_t wanted = std::min<uint64_t>(buffer.size(), length - read_);
        if (TRY(read_back(buffer.data(), wanted)) < wanted) break;
    }
    return Written{.read_seconds = seconds_since(start)};
}

// The block written in one piece, its writeback started so that the file's flush finds it on its
// way, then read back over its own memory into the digest.
Result<PartialWriter::Written> PartialWriter::append(std::string block, bool binary) {
    Written written{.length = block.size(), .binary = binary};
    auto start = Clock::now();
    TRY(vantoria_core::write_all(fd_, block));
    ::sync_file_range(fd_, static_cast<off_t>(end_), static_cast<off_t>(block.size()),
                      SYNC_FILE_RANGE_WRITE);
    end_ += block.size();
    written.write_seconds = seconds_since(start);
    start = Clock::now();
    // Bytes the file lacks leave the count short of the file's size, which its check refuses.
    if (read_ == end_ - block.size()) TRY(read_back(block.data(), block.size()));
    written.read_seconds = seconds_since(start);
    return written;
}

}  // namespace vantoria_desktop::central
