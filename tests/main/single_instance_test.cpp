// The built application, launched as a user launches it, on the tests' private display and
// session bus: one running Vantoria per session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "desktop/src/platform/window/window.hpp"
#include "tests/support/display/display.hpp"
#include "tests/support/events/events.hpp"
#include "tests/support/temp_dir.hpp"

namespace vantoria_test {
namespace {

using namespace std::chrono_literals;
namespace gtk_testing = vantoria_desktop::platform::gtk_testing;

// The shown windows of a process, as X window ids.
std::vector<std::string> windows_of(pid_t pid) {
    std::vector<std::string> windows;
    std::string text = output_of("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                 " --name . 2>/dev/null");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        windows.push_back(text.substr(start, end - start));
    return windows;
}

template <class Done>
bool wait_for(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class SingleInstance : public ::testing::Test {
  protected:
    void SetUp() override {
        use_private_display();
        for (const char* folder : {"config", "data", "cache", "state"})
            ASSERT_EQ(::mkdir((home_ / folder).c_str(), 0700), 0);
    }
    void TearDown() override {
        for (pid_t pid : running_) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Launches the application with a private HOME; `bus` replaces the session bus address.
    pid_t launch(std::optional<std::string> bus = std::nullopt) {
        std::map<std::string, std::string> environment = {
            {"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_ / "config"},
            {"XDG_DATA_HOME", home_ / "data"},
            {"XDG_CACHE_HOME", home_ / "cache"},
            {"XDG_STATE_HOME", home_ / "state"},
            // Whatever the controller asks of the network goes nowhere but a closed local port.
            {"https_proxy", "http://127.0.0.1:9"},
            {"http_proxy", "http://127.0.0.1:9"},
            {"no_proxy", ""}};
        if (bus) environment["DBUS_SESSION_BUS_ADDRESS"] = *bus;
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (const auto& [name, value] : environment)
                ::setenv(name.c_str(), value.c_str(), 1);
            ::execl(VT_APP, VT_APP, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        running_.push_back(pid);
        return pid;
    }

    // Waits for the process to end; its exit status, or nothing when it still runs.
    std::optional<int> ended(pid_t pid, std::chrono::milliseconds limit) {
        int status = 0;
        if (!wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return std::nullopt;
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    bool running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

    TempDir home_;
    std::vector<pid_t> running_;
};

TEST_F(SingleInstance, ASecondLaunchRaisesTheFirstWindowAndEnds) {
    const pid_t first = launch();
    ASSERT_TRUE(wait_for([&] { return windows_of(first).size() == 1; }, vantoria_test::hang_bound));
    const std::string first_window = windows_of(first)[0];
    // Another window takes the focus, as another application would.
    namespace platform = vantoria_desktop::platform;
    ASSERT_TRUE(platform::window::open_display());
    auto other = platform::window::Window::create({"Other", 300, 200, 300, 200, nullptr});
    ASSERT_TRUE(other);
    (*other)->show();
    ASSERT_TRUE(gtk_testing::pump_until([&] { return windows_of(::getpid()).size() == 1; }));
    const std::string other_window = windows_of(::getpid())[0];
    output_of("xdotool windowfocus " + other_window);
    ASSERT_TRUE(gtk_testing::pump_until(
        [&] { return output_of("xdotool getwindowfocus") == other_window + "\n"; }));

    const pid_t second = launch();
    EXPECT_EQ(ended(second, vantoria_test::hang_bound), 0);
    EXPECT_TRUE(wait_for([&] { return output_of("xdotool getwindowfocus") == first_window + "\n"; },
                         vantoria_test::hang_bound));
    EXPECT_TRUE(running(first));
    EXPECT_EQ(windows_of(first).size(), 1u);

    // A third launch once more: the first answers every later launch.
    EXPECT_EQ(ended(launch(), vantoria_test::hang_bound), 0);
    EXPECT_TRUE(running(first));
}

TEST_F(SingleInstance, WithoutASessionBusTheApplicationRunsOnItsOwn) {
    const pid_t alone = launch("unix:path=" + (home_ / "no-bus"));
    EXPECT_TRUE(wait_for([&] { return windows_of(alone).size() == 1; }, vantoria_test::hang_bound));
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(running(alone));
}

}  // namespace
}  // namespace vantoria_test
