/*
 * Builds the longer reads on read_some, which handles interruption, so the loops above it deal
 * only with short reads, the end of input and their limits.
 */
#include "core/src/fd/read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/src/fd/io_buffer.hpp"

namespace vantoria_core {
namespace {

constexpr size_t piece = 65536;

}  // namespace

Result<size_t> read_some(int fd, char* into, size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, into, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return os_failure();
    }
}

Result<void> read_exactly(int fd, char* into, size_t size) {
    while (size > 0) {
        size_t n = TRY(read_some(fd, into, size));
        if (n == 0) return fail("failed to fill whole buffer");
        into += n;
        size -= n;
    }
    return {};
}

Result<std::string> read_at_most(int fd, size_t limit) {
    std::string content;
    IoBuffer buffer(piece);
    // The request shrinks to what is left of the limit, so no byte past it is taken from the
    // descriptor.
    while (content.size() < limit) {
        size_t n =
            TRY(read_some(fd, buffer.data(), std::min(buffer.size(), limit - content.size())));
        if (n == 0) break;
        content.append(buffer.data(), n);
    }
    return content;
}

Result<std::string> read_all(int fd, size_t cap) {
    // One byte beyond the cap tells a longer input from one that fits exactly; SIZE_MAX is passed
    // unchanged because adding one would wrap to 0.
    auto content = TRY(read_at_most(fd, cap == SIZE_MAX ? cap : cap + 1));
    if (content.size() > cap) return fail(too_large_message);
    return content;
}

}  // namespace vantoria_core
