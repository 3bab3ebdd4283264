#include "desktop/src/main/open_purchase.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "build_settings.hpp"

extern char** environ;

namespace vantoria_desktop {

namespace {

// The desktop's open tool: hands an address to the browser, a folder to the file manager.
constexpr const char* open_tool = "/usr/bin/gio";

bool run_to_success(const std::string& tool, std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    pid_t child = 0;
    const int started = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

vantoria_core::Result<void> open_with(const std::string& tool, const std::string& address) {
    if (!run_to_success(tool, {tool, "open", "--", address}))
        return vantoria_core::fail(open_failed_message);
    return {};
}

PurchaseOpener::PurchaseOpener(Open open) : shared_(std::make_shared<Shared>()) {
    shared_->open = std::move(open);
}

bool PurchaseOpener::start(Done done) {
    if (shared_->running.exchange(true)) return false;
    try {
        // Detached: the process may end while the browser starts; the thread holds what it uses.
        std::thread([shared = shared_, done = std::move(done)] {
            auto opened = shared->open();
            shared->running = false;
            if (done) done(std::move(opened));
        }).detach();
    } catch (const std::system_error&) {
        shared_->running = false;
        return false;
    }
    return true;
}

vantoria_core::Result<void> open_purchase() {
    return open_with(open_tool, vantoria_build::purchase_url);
}

}  // namespace vantoria_desktop
