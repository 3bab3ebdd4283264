#include "core/src/fd/io_buffer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Buffers of every size start on a page boundary, the sizes the allocator serves from its heap
// and from mapped chunks alike, and every byte of them can be written.
TEST(IoBuffer, StartsOnAPageBoundaryWhateverItsSize) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::vector<vantoria_core::IoBuffer> held;  // kept, so that no two share a recycled block
    for (size_t size : {size_t{1}, size_t{100}, size_t{4096}, size_t{65536}, size_t{1} << 20,
                        (size_t{1} << 20) + 17}) {
        SCOPED_TRACE(size);
        vantoria_core::IoBuffer& buffer = held.emplace_back(size);
        EXPECT_EQ(buffer.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % page, 0u);
        std::memset(buffer.data(), 'x', size);
        EXPECT_EQ(buffer.first(size), std::string(size, 'x'));
    }
}

}  // namespace
