/*
 * Loops over write and fsync until the work is done or a real error ends it.
 */
#include "core/src/fd/write.hpp"

#include <unistd.h>

#include <cerrno>

namespace vantoria_core {

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure();
        }
        // Without this check, a write that keeps accepting nothing would loop forever, since the
        // view would not shrink.
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return os_failure();
    }
    return {};
}

}  // namespace vantoria_core
