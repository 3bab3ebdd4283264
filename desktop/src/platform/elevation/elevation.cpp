#include "desktop/src/platform/elevation/elevation.hpp"

#include <fcntl.h>
#include <spawn.h>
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
    // Nothing else of this process reaches a program that may run as root.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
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
