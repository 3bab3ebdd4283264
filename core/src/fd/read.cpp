#include "core/src/fd/read.hpp"

#include <unistd.h>

#include <cerrno>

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

Result<std::string> read_all(int fd, size_t cap) {
    std::string content;
    char buffer[piece];
    for (;;) {
        size_t n = TRY(read_some(fd, buffer, sizeof buffer));
        if (n == 0) return content;
        if (n > cap - content.size()) return fail(too_large_message);
        content.append(buffer, n);
    }
}

}  // namespace vantoria_core
