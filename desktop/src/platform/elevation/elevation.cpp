#include "desktop/src/platform/elevation/elevation.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/src/fd/read.hpp"

extern char** environ;

namespace vantoria_desktop::platform::elevation {

namespace {

using vantoria_core::UniqueFd;

class RootBackend : public Backend {
  public:
    int32_t obtain() override { return geteuid() == 0 ? status_success : status_denied; }
    void release() override {}
    std::expected<Launched, int32_t> launch(const std::vector<std::string>& argv) override {
        return launch_directly(argv);
    }
};

void wait_for(pid_t pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

UniqueFd take_launch_lock(int operation) {
    UniqueFd lock(open(launch_lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return lock;
    int taken;
    while ((taken = flock(lock.get(), operation)) != 0 && errno == EINTR) {
    }
    if (taken != 0) lock.reset();
    return lock;
}

std::unique_ptr<Backend> root_backend() {
    return std::make_unique<RootBackend>();
}

std::expected<Launched, int32_t> launch_directly(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(status_tool_failed);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(status_tool_failed);
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    // Nothing else of this process reaches a program that may run as root, but the launch lock:
    // the launched program and what it starts hold it, as descriptor 3, until they have all
    // ended.
    UniqueFd lock = take_launch_lock(LOCK_SH);
    if (lock) lock.reset(fcntl(lock.get(), F_DUPFD_CLOEXEC, 10));
    if (lock) posix_spawn_file_actions_adddup2(&actions, lock.get(), 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, lock ? 4 : 3);
    // A session of its own: the signals of the caller's terminal (an interrupt, a quit) never
    // tear a privileged step in two; it runs to its end and removes its stage.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return std::unexpected(status_tool_failed);
    return Launched{std::move(read_end), [pid] { wait_for(pid); }};
}

std::string read_to_end(int fd, size_t limit) {
    std::string kept;
    char buffer[4096];
    for (;;) {
        auto n = vantoria_core::read_some(fd, buffer, sizeof buffer);
        if (!n || *n == 0) return kept;
        size_t room = limit - kept.size();
        kept.append(buffer, std::min(room, *n));
    }
}

}  // namespace vantoria_desktop::platform::elevation
