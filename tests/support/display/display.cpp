#include "tests/support/display/display.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantoria_test {

namespace {

pid_t server = -1;

void stop_server() {
    if (server <= 0) return;
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    server = -1;
}

std::string private_folders;

void remove_private_folders() {
    std::error_code ignored;
    if (!private_folders.empty()) std::filesystem::remove_all(private_folders, ignored);
}

// The toolkit and the web view keep caches, settings and the list of recently used files in the
// XDG folders of the user: a set of this process's own, removed at its end, so that a test never
// writes into the HOME of whoever runs it.
void use_private_folders() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vt-test-xdg-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    private_folders = pattern;
    std::atexit(remove_private_folders);
    for (const auto& [variable, folder] : {std::pair{"XDG_CACHE_HOME", "cache"},
                                           {"XDG_CONFIG_HOME", "config"},
                                           {"XDG_DATA_HOME", "data"},
                                           {"XDG_STATE_HOME", "state"}})
        ::setenv(variable, (private_folders + "/" + folder).c_str(), 1);
}

}  // namespace

void use_private_display() {
    if (server > 0) return;
    use_private_folders();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    const std::string fd = std::to_string(pipe_fds[1]);
    server = ::fork();
    if (server < 0) std::abort();
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(pipe_fds[0]);
        // The session scripts' X server (it becomes Xvfb), which writes its display number.
        ::execlp("bash", "bash", VT_SOURCE_DIR "/scripts/lib/session.sh", "xvfb", fd.c_str(),
                 "1920x1200x24", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(pipe_fds[0]);
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start (is the package xvfb installed?)\n");
        std::exit(1);
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    std::atexit(stop_server);
}

}  // namespace vantoria_test
