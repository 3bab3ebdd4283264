#pragma once
// Memory for reading and writing files in blocks, starting on a page boundary.
//
// The kernel copies between the page cache and a buffer fastest when the buffer lies at the same
// place in its pages as the file offset does; a large buffer from operator new starts 16 bytes
// past a page boundary (the allocator's header in front of a mapped chunk), which costs every
// read and write of a block a slower, split copy.
#include <cstddef>
#include <memory>
#include <string_view>

namespace vantoria_core {

class IoBuffer {
  public:
    // `size` bytes (at least one), not cleared; std::bad_alloc when there is no memory.
    explicit IoBuffer(size_t size);

    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    // The first `count` bytes.
    std::string_view first(size_t count) const { return {bytes_.get(), count}; }

  private:
    struct Free {
        void operator()(char* bytes) const;
    };
    std::unique_ptr<char, Free> bytes_;
    size_t size_;
};

}  // namespace vantoria_core
