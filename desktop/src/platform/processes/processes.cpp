#include "desktop/src/platform/processes/processes.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <optional>

#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"

namespace vantoria_desktop::platform::processes {

namespace {

using vantoria_core::UniqueFd;

// The process ids under /proc, ascending.
Result<std::vector<pid_t>> process_ids() {
    std::vector<pid_t> ids;
    for (const auto& name : TRY(vantoria_core::files::entry_names("/proc"))) {
        pid_t pid = 0;
        const char* end = name.data() + name.size();
        auto [stop, error] = std::from_chars(name.data(), end, pid);
        if (error == std::errc() && stop == end && pid > 0) ids.push_back(pid);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string proc_path(pid_t pid, const char* leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The whole of a small /proc file; nothing when the process is gone or hidden.
std::optional<std::string> read_small(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    auto content = vantoria_core::read_all(fd.get(), std::numeric_limits<size_t>::max());
    if (!content) return std::nullopt;
    return std::move(*content);
}

// Through the system calls: the C library's own wrappers lack C linkage for C++ here.
int open_process(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int signal_process(int handle, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
}

std::optional<std::string> executable_of(pid_t pid) {
    char target[4096];
    ssize_t length = ::readlink(proc_path(pid, "exe").c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<size_t>(length));
}

}  // namespace

Result<std::string> listing() {
    auto ids = TRY(process_ids());
    std::string lines;
    for (pid_t pid : ids) {
        auto command_line = read_small(proc_path(pid, "cmdline"));
        if (!command_line) continue;          // ended meanwhile
        lines.append(command_line->c_str());  // the first argument ends at its NUL
        lines.push_back('\n');
    }
    return lines;
}

std::vector<Running> own() {
    std::vector<Running> found;
    auto ids = process_ids();
    if (!ids) return found;
    const uid_t user = ::getuid();
    for (pid_t pid : *ids) {
        struct stat status {};
        if (::stat(proc_path(pid, "").c_str(), &status) != 0 || status.st_uid != user) continue;
        if (auto executable = executable_of(pid)) found.push_back({pid, std::move(*executable)});
    }
    return found;
}

Result<void> terminate(const Running& process) {
    // The descriptor pins the process: once it is open, the identity check below and the signal
    // reach the same process even if its id is reused.
    UniqueFd handle(open_process(process.pid));
    if (!handle) return errno == ESRCH ? Result<void>{} : vantoria_core::os_failure();
    auto executable = executable_of(process.pid);
    if (!executable || *executable != process.executable) return {};
    if (signal_process(handle.get(), SIGTERM) != 0 && errno != ESRCH)
        return vantoria_core::os_failure();
    return {};
}

}  // namespace vantoria_desktop::platform::processes
