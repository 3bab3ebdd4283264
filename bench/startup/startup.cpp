// Start-up and event push of the shell against a bare web view:
// - from process start to the page's first command: the application itself (the release build's
//   Vantoria, with its controller, in a fresh HOME), ended by a preloaded library at the moment
//   its main process reads the first message of its page, against bench_bare_view, a bare
//   WebKitGTK program linking nothing of the project, loading the same page from files and ending
//   at its first message (target: at most 1.2 times the bare time). VT_BENCH_ROUNDS rounds
//   (default 10), each side in a fresh process, the order alternating; minimum, median and
//   maximum of each side, the ratio of the medians and of the minimums, and spawn_ms, the
//   harness's own cost of starting and reaping a process (part of both sides);
// - events per second from a controller thread to window.receive, against a bare loop of
//   evaluations of "0" on the same view.
// Both run on a private Xvfb display.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/pages/pages.hpp"
#include "bench/rounds/rounds.hpp"
#include "desktop/src/main/shell.hpp"
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "tests/support/display/display.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace gtk_testing = vantoria_desktop::platform::gtk_testing;
using vantoria_core::json::Json;
using Clock = std::chrono::steady_clock;

int rounds() {
    const char* text = std::getenv("VT_BENCH_ROUNDS");
    return text ? std::max(1, std::atoi(text)) : 10;
}

// One start to the first command, in seconds; negative when the child failed.
double start_once(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    if (!vantoria_bench::run(argv, "/dev/null", "/dev/null")) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_StartupToFirstCommand(benchmark::State& state) {
    vantoria_bench::note_load(state);
    vantoria_test::TempDir home;
    const auto address = vantoria_bench::fresh_start(home);
    if (!address) return state.SkipWithError("the built-in page is not built");
    // Both through env(1), so that the harness's cost is the same on both sides.
    const std::vector<std::string> application = {
        "env", std::string("LD_PRELOAD=") + VT_FIRST_MESSAGE, VT_APPLICATION};
    const std::vector<std::string> bare = {"env", "LD_PRELOAD=", VT_BARE_VIEW, *address, "first"};
    vantoria_bench::Samples ours, theirs;
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool ours_turn = (round + turn) % 2 == 0;
                const double seconds = start_once(ours_turn ? application : bare);
                if (seconds < 0)
                    return state.SkipWithError("a child did not reach the first command");
                (ours_turn ? ours : theirs).add(seconds * 1000);
            }
        }
        state.SetIterationTime(ours.median() / 1000);
    }
    ours.report(state, "application_ms");
    theirs.report(state, "bare_ms");
    state.counters["ratio_median"] = ours.median() / theirs.median();
    state.counters["ratio_min"] = *std::min_element(ours.values.begin(), ours.values.end()) /
                                  *std::min_element(theirs.values.begin(), theirs.values.end());
    state.counters["spawn_ms"] = vantoria_bench::spawn_ms();
}
BENCHMARK(BM_StartupToFirstCommand)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
