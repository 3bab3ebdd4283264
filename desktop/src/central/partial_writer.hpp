#pragma once
// A partial file's blocks appended and read back into the file's digest. A block that does not
// end the file is written and read back on a thread of its own while the next block is on its
// way; one block at most waits there, so at most two blocks are held at once.
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "core/src/digest/digest.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/central/download.hpp"

namespace vantoria_desktop::central {

class PartialWriter {
  public:
    // A block handed over, and what its write and its read-back took.
    struct Written {
        uint64_t length = 0;
        bool binary = false;
        double write_seconds = 0;
        double read_seconds = 0;
    };

    // `fd` is the partial file, open for reading and appending, `length` bytes long; a failure
    // names `file`, the library file it becomes.
    PartialWriter(int fd, uint64_t length, std::string file);
    PartialWriter(const PartialWriter&) = delete;
    PartialWriter& operator=(const PartialWriter&) = delete;
    ~PartialWriter();  // waits for the block under way

    // Reads back the bytes the file held when it was opened, on the thread when a block follows.
    void read_back_prefix(bool blocks_follow);
    // Waits for the block under way (or the prefix): what it took, nothing when none was.
    Result<std::optional<Written>> settle();
    // Appends a block that more blocks follow, on the thread; settle() first.
    void start(std::string block, bool binary);
    // Appends the file's last block at once; settle() first.
    Result<Written> write_last(std::string block, bool binary);
    // Every byte read back, with its SHA-256; settle() first.
    Digest digest();

  private:
    Result<Written> append(std::string block, bool binary);
    Result<Written> read_prefix();
    Result<uint64_t> read_back(char* into, uint64_t length);

    int fd_;
    uint64_t end_;       // where the next block goes
    uint64_t read_ = 0;  // bytes read back into the digest so far
    std::string file_;
    vantoria_core::digest::Sha256 sha_;
    std::optional<std::future<Result<Written>>> pending_;
};

}  // namespace vantoria_desktop::central
