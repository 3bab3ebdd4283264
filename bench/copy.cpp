// The local installation's copy of a library against the system's own tools:
//  - on the file system of TMPDIR (ext4 here): install_full against `cp -a` followed by `sync`
//    (target: at most 1.5x);
//  - on a loop-mounted btrfs volume (root only; a private mount namespace of this process):
//    install_full, which clones, against `cp -a --reflink=always` (target: at most 2x).
// The library: 400 files of 150 KiB to 1.5 MiB and five of 8 MiB (about 340 MB); every file
// of an installation is flushed to disk before it returns.
//
// Each side runs in a fresh process, as the application's first installation after its start
// does: the installation in this executable started anew (`--install-once`), which times
// install_full alone and prints the seconds; the command under /bin/sh, timed from its start to
// its end. The rounds alternate between the two sides, every copy is removed and the volume
// flushed between them (untimed), and the minimum and median of each side are reported. The
// harness's own cost, the start and end of the installing process around install_full, is
// reported as `start_s` and is not part of the installation's figures.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/pipeline/control.hpp"
#include "desktop/src/kontakt/command.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/formats/sample_data.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int rounds = 5;
constexpr std::string_view install_once = "--install-once";

void make_library(const std::string& root) {
    for (int i = 0; i < 405; ++i) {
        const std::string folder = root + "/Samples/Group " + std::to_string(i / 50);
        fs::create_directories(folder);
        const size_t size = i < 400 ? size_t(150 << 10) * (i % 10 + 1) : size_t{8} << 20;
        vantoria_test::write_file(folder + "/s_" + std::to_string(i) + ".ncw",
                                  vantoria_test::formats::random_bytes(size, i));
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

vantoria_core::Result<std::string> shell(const std::string& script, const std::string& a,
                                         const std::string& b) {
    return vantoria_desktop::kontakt::command("/bin/sh", {"-c", script, a, b});
}

// The child's side: one installation, its seconds on standard output.
int install_and_report(const std::string& source, const std::string& target) {
    const auto start = Clock::now();
    auto installed = vantoria_desktop::transfer::install_full(
        source, target, "Lib", std::make_shared<vantoria_core::pipeline::Control>(),
        {std::nullopt, std::nullopt, false, false}, nullptr);
    const double seconds = seconds_since(start);
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }
    std::printf("%.9f\n", seconds);
    return 0;
}

std::string this_program() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

double min_of(std::vector<double> v) {
    return *std::min_element(v.begin(), v.end());
}
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void compare(benchmark::State& state, const std::string& base, const std::string& script) {
    const std::string source = base + "/source";
    if (!fs::exists(source)) make_library(source);
    const std::string program = this_program();
    std::vector<double> ours, theirs, start;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const std::string target = base + "/installed", copy = base + "/copied";
            fs::create_directories(target);
            // Only settles the disk between rounds; a failure changes no figure.
            (void)shell("sync", "", "");
            auto began = Clock::now();
            auto printed = vantoria_desktop::kontakt::command(
                program, {std::string(install_once), source, target});
            const double process = seconds_since(began);
            if (!printed) {
                state.SkipWithError(("the installation failed: " + printed.error()).c_str());
                return;
            }
            ours.push_back(std::stod(*printed));
            start.push_back(process - ours.back());
            fs::remove_all(target);
            // Only settles the disk between rounds; a failure changes no figure.
            (void)shell("sync", "", "");

            began = Clock::now();
            if (!shell(script, source, copy)) {
                state.SkipWithError("the copy command failed");
                return;
            }
            theirs.push_back(seconds_since(began));
            fs::remove_all(copy);
        }
        state.SetIterationTime(median_of(ours));
    }
    state.counters["ours_min_s"] = min_of(ours);
    state.counters["ours_median_s"] = median_of(ours);
    state.counters["command_min_s"] = min_of(theirs);
    state.counters["command_median_s"] = median_of(theirs);
    state.counters["x_command_min"] = min_of(ours) / min_of(theirs);
    state.counters["x_command_median"] = median_of(ours) / median_of(theirs);
    state.counters["start_s"] = median_of(start);
}

void CopyAgainstCpAndSync(benchmark::State& state) {
    static vantoria_test::TempDir dir;
    compare(state, dir.path(), "cp -a \"$0\" \"$1\" && sync");
}
BENCHMARK(CopyAgainstCpAndSync)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// A btrfs image of 2 GiB mounted in a mount namespace of this process (and so of the
// installing processes it starts) only; "" when that is not possible here.
std::string cloning_volume() {
    static std::string mounted = [] {
        static vantoria_test::TempDir dir;
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string();
        const std::string image = dir / "volume.img", point = dir / "volume";
        fs::create_directories(point);
        if (!shell("truncate -s 2G \"$0\" && mkfs.btrfs -q \"$0\" && mount -o loop \"$0\" \"$1\"",
                   image, point))
            return std::string();
        return point;
    }();
    return mounted;
}

void CloneAgainstCpReflink(benchmark::State& state) {
    const std::string volume = cloning_volume();
    if (volume.empty()) {
        state.SkipWithError("no loop-mounted btrfs volume here (needs root, loop and btrfs)");
        return;
    }
    compare(state, volume, "cp -a --reflink=always \"$0\" \"$1\"");
}
BENCHMARK(CloneAgainstCpReflink)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && argv[1] == install_once) return install_and_report(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
