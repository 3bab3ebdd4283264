#include "core/src/account_storage/atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <cerrno>
#include <ctime>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/random/random.hpp"

namespace vantoria_core::account_storage {
namespace {

// The lexical parent of a path ("" when it has none).
std::string parent_of(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    if (end == 0) return {};
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return slash == 0 ? "/" : path.substr(0, slash);
}

Result<void> set_mode(int fd, std::optional<mode_t> mode) {
    if (mode && ::fchmod(fd, *mode) != 0) return os_failure();
    return {};
}

Result<void> write_atomically(const std::string& target, std::string_view content,
                              std::optional<mode_t> mode) {
    if (target.find('\0') != std::string::npos) return fail("Caminho inválido.");
    std::string parent = parent_of(target);
    if (parent.empty()) return fail("Pasta inválida");
    std::string temporary = parent + "/.vt-" + random::uuid_v4() + ".tmp";

    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return os_failure();
    auto written = write_all(fd.get(), content);
    if (written) written = set_mode(fd.get(), mode);
    if (written) written = flush(fd.get());
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = os_failure();
    if (!written) {
        fd.reset();
        ::unlink(temporary.c_str());
        return written;
    }
    return {};
}

}  // namespace

Result<void> atomic(const std::string& target, std::string_view content) {
    return write_atomically(target, content, std::nullopt);
}

Result<void> atomic(const std::string& target, std::string_view content, mode_t mode) {
    return write_atomically(target, content, mode);
}

double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace vantoria_core::account_storage
