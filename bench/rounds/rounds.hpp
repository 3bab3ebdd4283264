#pragma once
// What the benchmarks that compare two sides in fresh processes share: running a program to its
// end, the samples of one side with their minimum, median and maximum, and the cost of one
// process start to the harness.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vantoria_bench {

// Runs a program (looked up on PATH) to its end with standard output and error sent to files;
// true when it exited with 0.
inline bool run(std::vector<std::string> argv, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The measurements of one side, one per round.
struct Samples {
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    double min() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double median() const {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        if (n == 0) return 0;
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    // Counters <name>_min, <name>_median and <name>_max.
    void report(benchmark::State& state, const std::string& name) const {
        if (values.empty()) return;
        state.counters[name + "_min"] = *std::min_element(values.begin(), values.end());
        state.counters[name + "_median"] = median();
        state.counters[name + "_max"] = *std::max_element(values.begin(), values.end());
    }
};

// Runs this program again with `arguments` and reads the numbers it prints; nothing when it fails.
inline std::optional<std::vector<double>> run_self(const std::vector<std::string>& arguments) {
    std::string result =
        std::filesystem::temp_directory_path() / ("vt-bench-side." + std::to_string(::getpid()));
    std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    bool ok = run(argv, result, "/dev/null");
    std::vector<double> numbers;
    {
        std::ifstream in(result);
        for (double number; in >> number;)
            numbers.push_back(number);
    }
    std::filesystem::remove(result);
    if (!ok) return std::nullopt;
    return numbers;
}

// The rounds of a comparison (VT_BENCH_ROUNDS, else `fallback`).
inline int rounds_or(int fallback) {
    const char* text = std::getenv("VT_BENCH_ROUNDS");
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Calls `turn(round, side)` for every side in every round, the sides' order rotating from one
// round to the next (side 0 first in round 0, side 1 first in round 1, ...), so that no side
// always runs first or always after the same one. False as soon as a turn returns false.
template <typename Turn>
bool interleaved(int rounds, int sides, Turn&& turn) {
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < sides; ++k)
            if (!turn(round, (round + k) % sides)) return false;
    return true;
}

// Milliseconds to start and reap one process (/bin/true): what the harness adds to each side.
inline double spawn_ms() {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        // Only the time is wanted.
        (void)run({"/bin/true"}, "/dev/null", "/dev/null");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20 *
           1000;
}

// The machine's one-minute load average when a benchmark starts, as the counter load1.
inline void note_load(benchmark::State& state) {
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["load1"] = load[0];
}

}  // namespace vantoria_bench
