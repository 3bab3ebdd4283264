#include "core/src/account_storage/atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <cerrno>
#include <ctime>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"
#include "core/src/result/messages.hpp"

namespace vantoria_core::account_storage {
namespace {

Result<void> set_mode(int fd, std::optional<mode_t> mode) {
    if (mode && ::fchmod(fd, *mode) != 0) return os_failure();
    return {};
}

Result<void> write_atomically(const std::string& target, std::string_view content,
                              std::optional<mode_t> mode) {
    if (target.find('\0') != std::string::npos)
        return fail(vantoria_core::messages::invalid_path_sentence);
    auto parent = paths::parent(target);
    if (!parent) return fail(vantoria_core::messages::invalid_folder);
    std::string temporary = *parent + "/.vt-" + random::uuid_v4() + ".tmp";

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

// A failure of the system names the file it was to write.
Result<void> atomic(const std::string& target, std::string_view content) {
    return concerning(target, write_atomically(target, content, std::nullopt));
}

Result<void> atomic(const std::string& target, std::string_view content, mode_t mode) {
    return concerning(target, write_atomically(target, content, mode));
}

double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace vantoria_core::account_storage
