// The strict JSON reader on requests as large as the writer accepts (just under 48 MiB), against
// a plain parse of the same bytes: a long array of small objects, and a long array of numbers.
// Target: the strict reader within twice the plain parse on each.
//
// Each parse runs in a fresh process of this program (`--side strict|plain objects|numbers`),
// which builds the text, then parses it once and frees the result, and tells the wall time, the
// process's CPU time and the minor page faults of that parse alone. The two sides alternate
// which goes first from round to round (VT_BENCH_ROUNDS rounds, default 7), so neither gains
// from running on pages the other faulted in or from the order. Counters: minimum, median and
// maximum of each side's wall and CPU seconds, the median faults, ratio_wall and ratio_cpu (the
// strict median over the plain one), and spawn_ms, what one process start costs the harness
// (not inside the measured parse).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "bench/rounds/rounds.hpp"
#include "core/src/json/json.hpp"

namespace {

constexpr size_t request_size = 50'331'647;
constexpr size_t depth_limit = 64;

// "[" + items joined by "," + "]", as many as fit in the request size.
std::string array_of(const std::string& item) {
    std::string text = "[";
    text.reserve(request_size);
    while (text.size() + item.size() + 2 <= request_size) {
        if (text.size() > 1) text += ',';
        text += item;
    }
    return text + "]";
}

std::string input(const std::string& name) {
    return array_of(name == "objects" ? "{}" : "1234567");
}

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One parse in this process; prints "wall cpu faults".
int side(const std::string& reader, const std::string& name) {
    const std::string bytes = input(name);
    long faults = minor_faults();
    double cpu = cpu_seconds();
    auto wall = std::chrono::steady_clock::now();
    bool ok = true;
    if (reader == "strict") {
        auto parsed = vantoria_core::json::parse_strict(bytes, depth_limit);
        ok = parsed.has_value();
        benchmark::DoNotOptimize(parsed);
    } else {
        auto parsed = nlohmann::json::parse(bytes, nullptr, false);
        ok = !parsed.is_discarded();
        benchmark::DoNotOptimize(parsed);
    }
    double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("%.6f %.6f %ld\n", wall_s, cpu_seconds() - cpu, minor_faults() - faults);
    return ok ? 0 : 1;
}

struct Side {
    vantoria_bench::Samples wall, cpu, faults;
};

bool run_side(const std::string& reader, const std::string& name, Side& out) {
    auto numbers = vantoria_bench::run_self({"--side", reader, name});
    if (!numbers || numbers->size() != 3) return false;
    out.wall.add((*numbers)[0]);
    out.cpu.add((*numbers)[1]);
    out.faults.add((*numbers)[2]);
    return true;
}

void strict_against_plain(benchmark::State& state, const std::string& name) {
    vantoria_bench::note_load(state);
    for (auto _ : state) {
        Side strict, plain;
        if (!vantoria_bench::interleaved(vantoria_bench::rounds_or(7), 2, [&](int, int side) {
                return side == 0 ? run_side("strict", name, strict)
                                 : run_side("plain", name, plain);
            }))
            return state.SkipWithError("a side failed");
        strict.wall.report(state, "strict_wall_s");
        strict.cpu.report(state, "strict_cpu_s");
        plain.wall.report(state, "plain_wall_s");
        plain.cpu.report(state, "plain_cpu_s");
        state.counters["strict_faults"] = strict.faults.median();
        state.counters["plain_faults"] = plain.faults.median();
        state.counters["ratio_wall"] = strict.wall.median() / plain.wall.median();
        state.counters["ratio_cpu"] = strict.cpu.median() / plain.cpu.median();
        state.counters["spawn_ms"] = vantoria_bench::spawn_ms();
        state.SetIterationTime(strict.wall.median());
    }
}

BENCHMARK_CAPTURE(strict_against_plain, small_objects, "objects")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(strict_against_plain, numbers, "numbers")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--side") == 0) return side(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
