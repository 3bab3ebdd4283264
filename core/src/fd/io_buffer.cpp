/*
 * Allocates page-aligned blocks with aligned_alloc and returns them through free, its matching
 * release.
 */
#include "core/src/fd/io_buffer.hpp"

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace vantoria_core {
namespace {

size_t page_size() {
    static const size_t size = [] {
        long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<size_t>(page) : size_t{4096};
    }();
    return size;
}

}  // namespace

IoBuffer::IoBuffer(size_t size) : size_(size) {
    const size_t page = page_size();
    // Rounds up to whole pages, as aligned_alloc expects: with 4096-byte pages, 5000 becomes 8192.
    // Zero stays 0, so one page is requested instead.
    const size_t whole_pages = (size + page - 1) / page * page;
    bytes_.reset(
        static_cast<char*>(std::aligned_alloc(page, whole_pages == 0 ? page : whole_pages)));
    if (!bytes_) throw std::bad_alloc();
}

void IoBuffer::Free::operator()(char* bytes) const {
    std::free(bytes);
}

}  // namespace vantoria_core
