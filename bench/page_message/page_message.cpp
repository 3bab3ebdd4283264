// The main loop's longest stall while the page posts a 64 MiB text, in the shell's real window
// and web view, each measurement in a fresh process on a private Xvfb display, the sides
// interleaved:
// - page: through window.ipc.postMessage, as the page posts its commands;
// - handler: straight to the toolkit's message handler, around window.ipc;
// - none: the page builds the same text and posts nothing (what the harness itself costs).
// A GLib timeout ticks every 10 ms from before the post until a second after it returned in the
// page; the stall is the longest gap between two ticks, less the 10 ms of the period.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/rounds/rounds.hpp"
#include "desktop/src/main/shell.hpp"
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "tests/support/display/display.hpp"

namespace {

namespace gtk_testing = vantoria_desktop::platform::gtk_testing;
using Clock = std::chrono::steady_clock;

constexpr int period_ms = 10;
constexpr int rounds = 5;
const std::vector<std::string> sides = {"page", "handler", "none"};

// window.post(side) builds the text after the evaluation has returned, posts it and sets
// window.posted.
constexpr const char* page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><script>"
    "window.posted = false;"
    "window.post = function (side) { setTimeout(function () {"
    "  var text = 'x'.repeat(64 * 1024 * 1024);"
    "  if (side === 'page') window.ipc.postMessage(text);"
    "  if (side === 'handler') window.webkit.messageHandlers.ipc.postMessage(text);"
    "  window.posted = text.length > 0;"
    "}, 0); };"
    "</script></head><body>Vantoria</body></html>";

struct Ticks {
    Clock::time_point last = Clock::now();
    double longest_ms = 0;
};

gboolean tick(gpointer data) {
    auto* ticks = static_cast<Ticks*>(data);
    auto now = Clock::now();
    ticks->longest_ms = std::max(
        ticks->longest_ms, std::chrono::duration<double, std::milli>(now - ticks->last).count());
    ticks->last = now;
    return G_SOURCE_CONTINUE;
}

bool evaluates_to(vantoria_desktop::Shell& shell, const std::string& script,
                  const std::string& value) {
    return gtk_testing::evaluate(shell.web_view(), script) == value;
}

// Child: one post from the page; prints the stall in milliseconds.
int run_child(const std::string& side) {
    vantoria_test::use_private_display();
    vantoria_desktop::ShellOptions options;
    options.serve = [](const std::string&) {
        return vantoria_desktop::platform::webview::SchemeReply{
            200,
            "text/html; charset=utf-8",
            {reinterpret_cast<const unsigned char*>(page), std::strlen(page)}};
    };
    options.exit = [] {};
    auto built = vantoria_desktop::Shell::build(options);
    if (!built) return 1;
    auto& shell = **built;
    auto requests = shell.take_requests();
    if (!gtk_testing::pump_until([&] { return evaluates_to(shell, "window.posted", "false"); },
                                 std::chrono::seconds(60)))
        return 1;
    gtk_testing::pump_for(std::chrono::milliseconds(300));
    Ticks ticks;
    guint source = g_timeout_add(period_ms, tick, &ticks);
    gtk_testing::pump_for(std::chrono::milliseconds(100));
    ticks.longest_ms = 0;
    gtk_testing::evaluate(shell.web_view(), "window.post('" + side + "')");
    bool posted = gtk_testing::pump_until(
        [&] { return evaluates_to(shell, "window.posted", "true"); }, std::chrono::seconds(60));
    gtk_testing::pump_for(std::chrono::seconds(1));
    g_source_remove(source);
    if (!posted || requests.try_recv().has_value()) return 1;  // nothing may reach the dispatcher
    std::printf("%.1f\n", std::max(0.0, ticks.longest_ms - period_ms));
    return 0;
}

double read_number(const std::string& path) {
    double value = -1;
    std::ifstream(path) >> value;
    return value;
}

std::string self_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

void BM_MainLoopStallAtA64MiBPageMessage(benchmark::State& state) {
    vantoria_bench::note_load(state);
    std::string out = std::filesystem::temp_directory_path() /
                      ("vt-bench-page-message-" + std::to_string(getpid()));
    std::map<std::string, vantoria_bench::Samples> samples;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (const auto& side : sides) {
                if (!vantoria_bench::run({self_path(), "--child", side}, out, out + ".err")) {
                    state.SkipWithError(("the " + side + " child failed").c_str());
                    return;
                }
                samples[side].add(read_number(out));
            }
        }
    }
    for (const auto& [side, values] : samples)
        values.report(state, side + "_stall_ms");
    std::filesystem::remove(out);
    std::filesystem::remove(out + ".err");
}
BENCHMARK(BM_MainLoopStallAtA64MiBPageMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
