#include "tests/support/display/display.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vantoria_test {

namespace {

constexpr const char* bus_config =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";

pid_t server = -1;
pid_t bus = -1;

void stop(pid_t& child) {
    if (child <= 0) return;
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    child = -1;
}

void stop_server() {
    stop(bus);
    stop(server);
}

// Starts `argv` with the write end of a pipe as its argument `fd_slot`, reads the first line it
// writes there and keeps the child in `child` (ended with the test process).
std::string start_and_read_line(pid_t& child, std::vector<std::string> argv, size_t fd_slot) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    argv[fd_slot] += std::to_string(pipe_fds[1]);
    child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(pipe_fds[0]);
        std::vector<char*> args;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string line;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ::close(pipe_fds[0]);
    return line;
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
    std::atexit(stop_server);
    // The session scripts' X server (Xvfb, below a shell that ends it when it is ended), which
    // takes its display number under the lock of every X server of the project and writes it.
    const std::string number = start_and_read_line(
        server,
        {"bash", VT_SOURCE_DIR "/scripts/lib/session.sh", "xvfb", "", "1920x1200x24", "-noreset"},
        3);
    if (number.empty()) {
        std::fprintf(stderr, "Xvfb did not start (is the package xvfb installed?)\n");
        std::exit(1);
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    // The application claims its name on the session bus: never on the bus of whoever runs the
    // tests. The bus starts no services, so that nothing it would start outlives it.
    char config[] = "/tmp/vt-test-bus-XXXXXX";
    const int config_fd = ::mkstemp(config);
    if (config_fd < 0 || ::write(config_fd, bus_config, std::strlen(bus_config)) < 0) std::abort();
    ::close(config_fd);
    const std::string address = start_and_read_line(
        bus,
        {"dbus-daemon", std::string("--config-file=") + config, "--nofork", "--print-address="}, 3);
    ::unlink(config);
    if (address.empty()) {
        std::fprintf(stderr, "dbus-daemon did not start (is the package dbus-daemon installed?)\n");
        std::exit(1);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GTK_A11Y", "none", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
}

std::string output_of(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

}  // namespace vantoria_test
