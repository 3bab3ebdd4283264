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
//   evaluations of "0" on the same view: each side a fresh process of this program
//   (`--events shell|bare`: its own display and view, a warm-up round, then the median of five
//   rounds of 2,000), the order rotating, VT_BENCH_ROUNDS / 2 + 1 rounds; minimum, median and
//   maximum events per second of each side and the ratio of the medians.
// Both run on a private Xvfb display.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
    return vantoria_bench::rounds_or(10);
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
        bool ok = vantoria_bench::interleaved(rounds(), 2, [&](int, int side) {
            const double seconds = start_once(side == 0 ? application : bare);
            (side == 0 ? ours : theirs).add(seconds * 1000);
            return seconds >= 0;
        });
        if (!ok) return state.SkipWithError("a child did not reach the first command");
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

// One round of events from a controller thread to the page; its seconds.
double shell_round(EventShell& shell) {
    const auto start = Clock::now();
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
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Refused only once the loop has ended, when no round is waiting.
    (void)shell.shell->proxy().post(vantoria_desktop::Finished{});
    gtk_testing::pump_until([&] { return !shell.shell->dispatcher().job_running(); });
    return seconds;
}

// One round of as many bare evaluations of "0" on the same view; its seconds.
double bare_round(EventShell& shell) {
    const auto start = Clock::now();
    gtk_testing::evaluate_repeatedly(shell.shell->web_view(), "0", events_per_round);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One side of the event push in this process: a warm-up round, then the median seconds of five.
int events_side(const std::string& side) {
    auto& shell = event_shell();
    auto round = [&] { return side == "shell" ? shell_round(shell) : bare_round(shell); };
    round();
    vantoria_bench::Samples seconds;
    for (int i = 0; i < 5; ++i)
        seconds.add(round());
    std::printf("%.9f\n", seconds.median());
    return 0;
}

// Events per second through the shell against the bare evaluations, each side in a fresh
// process (its own display and view), the order rotating from round to round.
void BM_EventsToPage(benchmark::State& state) {
    vantoria_bench::note_load(state);
    const char* sides[] = {"shell", "bare"};
    for (auto _ : state) {
        vantoria_bench::Samples per_second[2];
        bool ok = vantoria_bench::interleaved(rounds() / 2 + 1, 2, [&](int, int side) {
            auto numbers = vantoria_bench::run_self({"--events", sides[side]});
            if (!numbers || numbers->size() != 1 || (*numbers)[0] <= 0) return false;
            per_second[side].add(events_per_round / (*numbers)[0]);
            return true;
        });
        if (!ok) return state.SkipWithError("a side failed");
        per_second[0].report(state, "shell_events_per_s");
        per_second[1].report(state, "bare_events_per_s");
        state.counters["ratio_median"] = per_second[0].median() / per_second[1].median();
        state.SetIterationTime(events_per_round / per_second[0].median());
    }
}
BENCHMARK(BM_EventsToPage)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--events") == 0) return events_side(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
