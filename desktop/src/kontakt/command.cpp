#include "desktop/src/kontakt/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/paths/paths.hpp"

extern char** environ;

namespace vantoria_desktop::kontakt {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure();
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's attribute and file-action objects, destroyed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The tool starts with every signal at its default and none blocked, whatever this process
// ignores or blocks (a tool whose SIGPIPE is ignored behaves differently).
int reset_signals(posix_spawnattr_t& attributes) {
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int rc = ::posix_spawnattr_setsigdefault(&attributes, &all)) return rc;
    if (int rc = ::posix_spawnattr_setsigmask(&attributes, &none)) return rc;
    return ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                    const Pipe& out, const Pipe& err) {
    SpawnSetup setup;
    int rc = ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
    if (!rc) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
    if (!rc) rc = reset_signals(setup.attributes);
    if (rc) return os_failure(rc);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                       environ);
    // The tool that cannot be started (missing, not executable) is named.
    if (rc) return fail(vantoria_core::Error::os(rc, program));
    return pid;
}

// Reads both outputs until both are closed, keeping standard output only. Draining both at
// once keeps a tool that fills one pipe from blocking while the other is read.
Result<std::string> drain(UniqueFd out, UniqueFd err) {
    std::string output;
    std::array<char, 65536> buffer;
    while (out || err) {
        std::array<pollfd, 2> watched{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return os_failure();
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            ssize_t n = ::read(watched[i].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return os_failure();
            if (n == 0) {
                (i == 0 ? out : err).reset();
            } else if (i == 0) {
                output.append(buffer.data(), static_cast<size_t>(n));
            }
        }
    }
    return output;
}

Result<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return os_failure();
    }
    return status;
}

// The last component of the program's path, as text.
std::string tool_name(const std::string& program) {
    return vantoria_core::encoding::utf8_lossy(
        std::string(vantoria_core::paths::last_name(program)));
}

}  // namespace

Result<std::string> command(const std::string& program, const std::vector<std::string>& arguments) {
    // A NUL would silently cut a text short: such a call cannot be made as asked.
    if (program.find('\0') != std::string::npos) return os_failure(EINVAL);
    for (const auto& argument : arguments)
        if (argument.find('\0') != std::string::npos) return os_failure(EINVAL);
    Pipe out = TRY(make_pipe());
    Pipe err = TRY(make_pipe());
    pid_t pid = TRY(spawn(program, arguments, out, err));
    out.write.reset();
    err.write.reset();

    auto output = drain(std::move(out.read), std::move(err.read));
    // The tool is always waited for, also when reading its output failed.
    int status = TRY(wait_for(pid));
    if (!output) return output;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("Não foi possível concluir a operação (" + tool_name(program) + ")");
    return output;
}

}  // namespace vantoria_desktop::kontakt
