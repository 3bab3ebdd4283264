// Start-up and event push of the shell against a bare web view:
// - from process start to the page's first command, against a bare WebKitGTK window loading the
//   same page from files (target: at most 1.3 times the bare time);
// - events per second from a controller thread to window.receive, against a bare loop of
//   evaluations of "0" on the same view.
// Both run on a private Xvfb display.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/pages/pages.hpp"
#include "desktop/src/bundled/bundled.hpp"
#include "desktop/src/main/shell.hpp"
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "tests/support/display/display.hpp"

extern char** environ;

namespace {

namespace gtk_testing = vantoria_desktop::platform::gtk_testing;
using vantoria_core::json::Json;

// Used when the built-in page is not there yet: a page that posts its first command at once.
constexpr const char* stand_in_page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script>"
    "window.ipc.postMessage(JSON.stringify({action: 'state', id: 0}));</script></head>"
    "<body>Vantoria</body></html>";

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

// The built-in web files written to a folder, for the bare view to load from files.
std::string write_pages(const std::string& folder) {
    std::string address = vantoria_bench::write_pages(folder);
    if (!vantoria_desktop::bundled::asset("index.html"))
        std::ofstream(folder + "/index.html") << stand_in_page;
    return address;
}

vantoria_desktop::platform::webview::SchemeReply stand_in(const std::string& address) {
    if (vantoria_desktop::bundled::asset("index.html"))
        return vantoria_desktop::serve_bundled(address);
    return {200,
            "text/html; charset=utf-8",
            {reinterpret_cast<const unsigned char*>(stand_in_page), std::strlen(stand_in_page)}};
}

// Child: the shell, ending the process at the page's first command.
int run_shell_child() {
    vantoria_desktop::ShellOptions options;
    options.serve = stand_in;
    auto shell = vantoria_desktop::Shell::build(options);
    if (!shell) return 1;
    auto requests = (*shell)->take_requests();
    gtk_testing::pump_until([&] { return requests.try_recv().has_value(); },
                            std::chrono::seconds(30));
    _exit(0);
}

// Child: the bare view loading the same page from files.
int run_bare_child(const std::string& address) {
    if (!vantoria_desktop::platform::window::open_display()) return 1;
    _exit(gtk_testing::bare_view_until_first_message(address) ? 0 : 1);
}

double run_child(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::vector<std::string> copy = arguments;
    for (auto& argument : copy)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void startup(benchmark::State& state, bool shell) {
    vantoria_test::use_private_display();
    std::string folder =
        std::filesystem::temp_directory_path() / ("vt-bench-pages-" + std::to_string(getpid()));
    std::string address = write_pages(folder);
    for (auto _ : state) {
        double seconds =
            run_child(shell ? std::vector<std::string>{self_path(), "--child-shell"}
                            : std::vector<std::string>{self_path(), "--child-bare", address});
        if (seconds < 0) {
            state.SkipWithError("the child did not reach the first command");
            break;
        }
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(folder);
}

void BM_StartupToFirstCommand_Shell(benchmark::State& state) {
    startup(state, true);
}
void BM_StartupToFirstCommand_BareWebView(benchmark::State& state) {
    startup(state, false);
}
BENCHMARK(BM_StartupToFirstCommand_Shell)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToFirstCommand_BareWebView)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A page that counts the events it receives and says so once the expected number arrived.
constexpr const char* counting_page =
    "<!doctype html><html><head><script>window.seen = 0;"
    "window.receive = function (event) { if (++window.seen === event.last)"
    " window.ipc.postMessage(JSON.stringify({action: 'done'})); "
    "};</script></head><body></body></html>";

struct EventShell {
    std::unique_ptr<vantoria_desktop::Shell> shell;
    vantoria_desktop::bridge::Receiver<vantoria_desktop::controller::Request> requests;
};

EventShell& event_shell() {
    static EventShell instance = [] {
        vantoria_test::use_private_display();
        vantoria_desktop::ShellOptions options;
        options.serve = [](const std::string&) {
            return vantoria_desktop::platform::webview::SchemeReply{
                200,
                "text/html",
                {reinterpret_cast<const unsigned char*>(counting_page),
                 std::strlen(counting_page)}};
        };
        options.exit = [] {};
        EventShell made{std::move(*vantoria_desktop::Shell::build(options)), {}};
        made.requests = made.shell->take_requests();
        gtk_testing::pump_until([&] {
            return gtk_testing::evaluate(made.shell->web_view(), "window.seen") == std::string("0");
        });
        return made;
    }();
    return instance;
}

constexpr int events_per_round = 2000;

void BM_EventsToPage_Shell(benchmark::State& state) {
    auto& shell = event_shell();
    for (auto _ : state) {
        gtk_testing::evaluate(shell.shell->web_view(), "window.seen = 0");
        std::thread controller([proxy = shell.shell->proxy()] {
            for (int i = 1; i <= events_per_round; ++i)
                // Refused only once the loop has ended, when no round is waiting.
                (void)proxy.post(vantoria_desktop::Emit{Json{{"type", "progress"},
                                                             {"percent", i % 100},
                                                             {"phase", "download"},
                                                             {"last", events_per_round}}});
        });
        std::optional<vantoria_desktop::controller::Request> done;
        gtk_testing::pump_until([&] { return (done = shell.requests.try_recv()).has_value(); },
                                std::chrono::seconds(60));
        controller.join();
        // Refused only once the loop has ended, when no round is waiting.
        (void)shell.shell->proxy().post(vantoria_desktop::Finished{});
        gtk_testing::pump_until([&] { return !shell.shell->dispatcher().job_running(); });
    }
    state.SetItemsProcessed(state.iterations() * events_per_round);
}

void BM_EventsToPage_BareEvaluate(benchmark::State& state) {
    auto& shell = event_shell();
    for (auto _ : state)
        gtk_testing::evaluate_repeatedly(shell.shell->web_view(), "0", events_per_round);
    state.SetItemsProcessed(state.iterations() * events_per_round);
}

BENCHMARK(BM_EventsToPage_Shell)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_EventsToPage_BareEvaluate)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--child-shell") return run_shell_child();
    if (argc >= 3 && std::string(argv[1]) == "--child-bare") return run_bare_child(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
