#pragma once
// A readable, seekable archive file: an open descriptor read through a buffer, or bytes in
// memory. The directory readers read many small records; the buffer turns those into few
// system calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/fd/io_buffer.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::archive {

class File {
  public:
    virtual ~File() = default;
    // The length in bytes (the position of the end).
    virtual Result<uint64_t> length() = 0;
    virtual Result<void> seek(uint64_t position) = 0;
    // Up to `size` bytes from the current position into `into`; 0 only at the end of the file.
    // A read interrupted by a signal is repeated.
    virtual Result<size_t> read_some(char* into, size_t size) = 0;
};

// Reads through a 64 KiB buffer (on a page boundary) with pread(2); seeking moves a position of its
// own and keeps the buffer when the new position lies inside it.
class DescriptorFile final : public File {
  public:
    explicit DescriptorFile(UniqueFd fd);
    Result<uint64_t> length() override;
    Result<void> seek(uint64_t position) override;
    Result<size_t> read_some(char* into, size_t size) override;

    // Number of system calls made so far (for measurements).
    uint64_t system_calls() const { return system_calls_; }

  private:
    static constexpr size_t buffer_size = 64 * 1024;
    UniqueFd fd_;
    IoBuffer buffer_;
    uint64_t buffer_start_ = 0;  // file position of buffer_[0]
    size_t buffered_ = 0;        // valid bytes in buffer_
    uint64_t position_ = 0;
    uint64_t system_calls_ = 0;
};

// Bytes owned by the caller, read as a file.
class MemoryFile final : public File {
  public:
    explicit MemoryFile(std::string_view bytes) : bytes_(bytes) {}
    Result<uint64_t> length() override { return bytes_.size(); }
    Result<void> seek(uint64_t position) override;
    Result<size_t> read_some(char* into, size_t size) override;

  private:
    std::string_view bytes_;
    uint64_t position_ = 0;
};

// Exactly `n` bytes from the file's current position; a file that ends first fails with
// "failed to fill whole buffer".
Result<std::string> read(File& file, size_t n);

}  // namespace vantoria_core::archive
