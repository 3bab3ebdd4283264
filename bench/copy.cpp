// The local installation's copy of a library against the system's own tools, in the same run:
//  - on the file system of TMPDIR (ext4 here): install_full against `cp -a` followed by `sync`
//    (target: at most 1.5x);
//  - on a loop-mounted btrfs volume (root only; a private mount namespace of this process):
//    install_full, which clones, against `cp -a --reflink=always` (target: at most 2x).
// The library: 400 files of 150 KiB to 1.5 MiB and five of 8 MiB (about 340 MB); every file
// of an installation is flushed to disk before it returns.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/src/pipeline/control.hpp"
#include "desktop/src/kontakt/command.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/formats/sample_data.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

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

bool run(const std::string& script, const std::string& a, const std::string& b) {
    return static_cast<bool>(vantoria_desktop::kontakt::command("/bin/sh", {"-c", script, a, b}));
}

// Each iteration installs the library into a fresh folder and copies it with `script` into
// another; both are removed before the next iteration (untimed).
void compare(benchmark::State& state, const std::string& base, const std::string& script) {
    const std::string source = base + "/source";
    if (!fs::exists(source)) make_library(source);
    run("sync", "", "");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const std::string target = base + "/installed", copy = base + "/copied";
        fs::create_directories(target);
        auto start = Clock::now();
        auto installed = vantoria_desktop::transfer::install_full(
            source, target, "Lib", std::make_shared<vantoria_core::pipeline::Control>(),
            {std::nullopt, std::nullopt, false, false}, nullptr);
        const double t_ours = seconds_since(start);
        if (!installed) state.SkipWithError(installed.error().c_str());
        start = Clock::now();
        if (!run(script, source, copy)) state.SkipWithError("the copy command failed");
        const double t_theirs = seconds_since(start);
        state.SetIterationTime(t_ours);
        ours += t_ours;
        theirs += t_theirs;
        fs::remove_all(target);
        fs::remove_all(copy);
        run("sync", "", "");
    }
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["command_s"] = theirs / static_cast<double>(state.iterations());
    state.counters["x_command"] = ours / theirs;
}

void CopyAgainstCpAndSync(benchmark::State& state) {
    static vantoria_test::TempDir dir;
    compare(state, dir.path(), "cp -a \"$0\" \"$1\" && sync");
}
BENCHMARK(CopyAgainstCpAndSync)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// A btrfs image of 2 GiB mounted in a mount namespace of this process only; "" when that is
// not possible here.
std::string cloning_volume() {
    static std::string mounted = [] {
        static vantoria_test::TempDir dir;
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string();
        const std::string image = dir / "volume.img", point = dir / "volume";
        fs::create_directories(point);
        if (!run("truncate -s 2G \"$0\" && mkfs.btrfs -q \"$0\" && mount -o loop \"$0\" \"$1\"",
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
BENCHMARK(CloneAgainstCpReflink)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
