// The local installation's copy of a library against the system's own tools, on the volumes
// named, all mounted in a private mount namespace of this process (and so of the processes it
// starts; needs root) and removed with it:
//  - CopyAgainstCpAndSync/<volume>: 405 files of 150 KiB to 1.5 MiB and five of 8 MiB (about
//    363 MiB) installed with install_full against `cp -a` followed by `sync -f` of the target's
//    file system, which is what the installation flushes (targets: at most 1.3x on the ext4
//    image, 1.8x on tmpfs);
//  - ManyFilesAgainstCpAndSync/<volume>: 100,000 files, 95,000 samples of 1 KiB in folders of
//    500 and 5,000 instruments that play them (the installation also indexes them), against the
//    same command (target: at most 1.3x); the installing process's peak resident set is
//    reported as ours_peak_mib. Where the time goes (perf over one installation on tmpfs): 64 %
//    in the kernel's system calls and 26 % in their libc entries, 8 % in this code, the indexing
//    about 1 %. Each file cost about 21 calls: six stats (the two walks, the target's absence,
//    the source's examination, its open and its unchanged check), two opens, two
//    copy_file_range (the copy and its end), two reads for the read-back, closes, a getrandom for
//    the temporary's name and its rename; `cp -a` about 16 (its extended attributes, times and
//    advice instead of the read-back and the rename). The opens took 15 % of the time, the stats
//    12 %, the renames 9 %, the copies 9 %. A new file is now written as an unnamed file
//    (O_TMPFILE) and linked under its name after the batch's flush: no temporary name, no
//    rename, and a link costs less than a name made and moved. Before, 1.31x cp's minimum /
//    1.42x its median on tmpfs (load 33), 1.05x / 1.24x on ext4 (load 48); after, 1.29x /
//    1.25x on tmpfs (load 38), 0.94x / 1.10x on ext4 (load 35), 7 rounds each on four pinned
//    processors of 16. At 300,000 files on tmpfs, after (by hand, the same sides,
//    7 rounds at load 37): 1.15x / 1.41x, cp itself falling from 32 s to 17 s over the rounds, and
//    a peak of 37 MiB.
//  - PeakMemoryAgainstCp/<files>: the installing process's peak resident set at 10,000 to a
//    million files against that of `cp -a` (targets: at most 64 MiB at 300,000 files, under
//    128 MiB at a million). The installation used to hold the whole library's inventory (its
//    paths, sizes and a second list of views of the paths) and the indexing a map from each
//    folded name to absolute paths, over 200 bytes a file: 10.7 / 10.9 MiB (min / median of 5
//    fresh runs, interleaved with the present code's) at 10,000 files and 39.0 / 39.1 MiB at
//    100,000. Now the source is walked twice, one folder's names at a time, keeping 16 bytes a
//    file between the walks and only the archives and instruments for the indexing, and the
//    library index about 45 bytes a file: 10.1 / 10.2 MiB at 10,000, 20.4 / 20.7 MiB at
//    100,000, 33.3 MiB at 300,000 and 84.5 MiB at a million (one run each; load near 55 on 8
//    processors); `cp -a` peaks at
//    13.3 MiB at 10,000 files and 13.8 MiB at 100,000 (its table of inodes for hard links).
//  - CloneAgainstCpReflink: on a btrfs image, install_full, which clones, against
//    `cp -a --reflink=always` (target: at most 1.5x). Where the time goes beyond the clones
//    (the btrfs image on the machine's shared disk): cp makes each file once under its own name
//    and clones into it, about 15 system calls and 60 us of processor a file, and flushes
//    nothing. The installation made each file under a temporary name (a getrandom for it),
//    cloned into it, gave it the mode of a new file, checked that the source did not change, then
//    renamed it over its name and flushed the volume once at the end; the renames (each removes
//    the temporary's two directory items and adds the name's) took 20-40 ms for the 405 files,
//    the one flush (a btrfs commit) 10-20 ms. A new file is now cloned as an unnamed file
//    (O_TMPFILE) and linked under its name at once when complete: no temporary name, no rename,
//    and the one flush stays. Before, 1.69x cp's minimum / 1.46x its median (the whole
//    installing process, start included: 1.71x the median); after, 1.37x / 1.19x (whole process
//    1.41x), 9 rounds each at load 24, four pinned processors of 16.
// The volumes: "ext4", a loop-mounted ext4 image; "tmpfs", a file system in memory; "tmpdir",
// the file system of TMPDIR as it is. Source and copies lie on the volume measured.
//
// Each side runs in a fresh process, as the application's first installation after its start
// does: the installation in this executable started anew (`--install-once`), which times
// install_full alone and prints the seconds and its peak resident set; the command under
// /bin/sh, timed from its start to its end. The rounds (VT_BENCH_ROUNDS, default 7) alternate
// between the two sides (which one goes first alternates too), every copy is removed and the volume
// flushed between them (untimed), and the minimum, median and maximum of each side are reported,
// with the load of the machine at the start. The harness's own cost, the start and end of the
// installing process around install_full, is reported as `start_s` and is not part of the
// installation's figures; the command's side includes the start of /bin/sh (about a millisecond).
// `bench_copy --make-many-files FOLDER [FILES]` writes the library of 100,000 files (or FILES)
// into FOLDER, and
// `bench_copy --install-once SOURCE TARGET` installs it once, for a profile by hand.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/rounds/rounds.hpp"
#include "core/src/pipeline/control.hpp"
#include "desktop/src/kontakt/command.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/formats/sample_data.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int rounds = 7;
constexpr std::string_view install_once = "--install-once";
constexpr std::string_view make_many = "--make-many-files";
constexpr const char* cp_and_sync = "cp -a \"$0\" \"$1\" && sync -f \"$1\"";

void write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    vantoria_test::write_file(path, bytes);
}

void large_files(const std::string& root) {
    for (int i = 0; i < 405; ++i) {
        const size_t size = i < 400 ? size_t(150 << 10) * (i % 10 + 1) : size_t{8} << 20;
        write(
            root + "/Samples/Group " + std::to_string(i / 50) + "/s_" + std::to_string(i) + ".ncw",
            vantoria_test::formats::random_bytes(size, i));
    }
}

// `files` files, 95 % samples of `sample_size` bytes in folders of 500 and 5 % instruments that
// play them.
void library_of(const std::string& root, int files, size_t sample_size) {
    const int instruments = files / 20, samples = files - instruments;
    for (int i = 0; i < samples; ++i)
        write(root + "/Samples/G" + std::to_string(i / 500) + "/s_" + std::to_string(i) + ".wav",
              vantoria_test::formats::random_bytes(sample_size, i));
    for (int i = 0; i < instruments; ++i)
        write(root + "/Instruments/Set " + std::to_string(i / 500) + "/i_" + std::to_string(i) +
                  ".nki",
              transfer_fixtures::instrument_playing("s_" + std::to_string(i * 19) + ".wav"));
}

void many_files(const std::string& root) {
    library_of(root, 100'000, 1024);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

vantoria_core::Result<std::string> shell(const std::string& script, const std::string& a = "",
                                         const std::string& b = "") {
    return vantoria_desktop::kontakt::command("/bin/sh", {"-c", script, a, b});
}

// The child's side: one installation; its seconds and its peak resident set in MiB on standard
// output.
int install_and_report(const std::string& source, const std::string& target) {
    const auto start = Clock::now();
    auto installed = vantoria_desktop::transfer::install_full(
        source, target, "Lib", std::make_shared<vantoria_core::pipeline::Control>(),
        {std::nullopt, std::nullopt, false, false, {}}, nullptr);
    const double seconds = seconds_since(start);
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().text().c_str());
        return 1;
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.9f %.1f\n", seconds, static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}

std::string this_program() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

// A private mount namespace for this process, made once; false when it cannot be made here.
bool private_mounts() {
    static const bool made = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// The folder the volume `name` is mounted on, mounted at the first call; "" when that is not
// possible here.
// The volumes' folder and what is mounted in it; at the end every volume is unmounted before the
// folder is removed, so that no mount point is left behind.
struct Volumes {
    vantoria_test::TempDir dir;
    std::map<std::string, std::string> mounted;  // name -> mount point ("" when not mounted)
    ~Volumes() {
        for (const auto& [name, point] : mounted)
            if (name != "tmpdir" && !point.empty()) ::umount2(point.c_str(), MNT_DETACH);
    }
};

std::string volume(const std::string& name) {
    static Volumes volumes;
    auto& dir = volumes.dir;
    auto& mounted = volumes.mounted;
    if (auto found = mounted.find(name); found != mounted.end()) return found->second;
    std::string point = dir / name;
    fs::create_directories(point);
    const std::string image = dir / (name + ".img");
    bool ready = false;
    if (name == "tmpdir") {
        ready = true;
    } else if (private_mounts() && name == "tmpfs") {
        ready = ::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=4g") == 0;
    } else if (private_mounts() && name == "ext4") {
        // Inodes for three trees of 100,000 files.
        ready = shell(
                    "truncate -s 6G \"$0\" && mkfs.ext4 -q -N 400000 \"$0\" && "
                    "mount -o loop \"$0\" \"$1\"",
                    image, point)
                    .has_value();
    } else if (private_mounts() && name == "btrfs") {
        ready =
            shell("truncate -s 2G \"$0\" && mkfs.btrfs -q \"$0\" && mount -o loop \"$0\" \"$1\"",
                  image, point)
                .has_value();
    }
    return mounted[name] = ready ? point : std::string();
}

struct Figures {
    vantoria_bench::Samples ours, theirs, start, peak;
};

// One installation in a fresh process; false after reporting the failure.
bool install_round(benchmark::State& state, const std::string& source, const std::string& target,
                   Figures& figures) {
    fs::create_directories(target);
    const auto began = Clock::now();
    auto printed = vantoria_desktop::kontakt::command(this_program(),
                                                      {std::string(install_once), source, target});
    const double process = seconds_since(began);
    if (!printed) {
        state.SkipWithError(("the installation failed: " + printed.error().text()).c_str());
        return false;
    }
    double seconds = 0, peak = 0;
    std::istringstream(*printed) >> seconds >> peak;
    figures.ours.add(seconds);
    figures.start.add(process - seconds);
    figures.peak.add(peak);
    fs::remove_all(target);
    return true;
}

bool command_round(benchmark::State& state, const std::string& script, const std::string& source,
                   const std::string& copy, Figures& figures) {
    const auto began = Clock::now();
    if (!shell(script, source, copy)) {
        state.SkipWithError("the copy command failed");
        return false;
    }
    figures.theirs.add(seconds_since(began));
    fs::remove_all(copy);
    return true;
}

void compare(benchmark::State& state, const std::string& base, const std::string& script,
             const std::string& library, void (*make)(const std::string&)) {
    vantoria_bench::note_load(state);
    const std::string source = base + "/" + library;
    if (!fs::exists(source)) {
        make(source);
        (void)shell("sync");  // only settles the disk; a failure changes no figure
    }
    const std::string target = base + "/installed", copy = base + "/copied";
    Figures figures;
    for (auto _ : state) {
        const bool done =
            vantoria_bench::interleaved(vantoria_bench::rounds_or(rounds), 2, [&](int, int side) {
                (void)shell("sync");  // only settles the disk; a failure changes no figure
                return side == 0 ? install_round(state, source, target, figures)
                                 : command_round(state, script, source, copy, figures);
            });
        if (!done) return;
        state.SetIterationTime(figures.ours.median());
    }
    figures.ours.report(state, "ours");
    figures.theirs.report(state, "command");
    figures.start.report(state, "start_s");
    figures.peak.report(state, "ours_peak_mib");
    const auto min = [](const vantoria_bench::Samples& s) {
        return *std::min_element(s.values.begin(), s.values.end());
    };
    state.counters["x_command_min"] = min(figures.ours) / min(figures.theirs);
    state.counters["x_command_median"] = figures.ours.median() / figures.theirs.median();
}

// `library`: the source's folder on the volume, made by `make` at its first use.
void on_volume(benchmark::State& state, const std::string& name, const std::string& script,
               const std::string& library, void (*make)(const std::string&)) {
    const std::string base = volume(name);
    if (base.empty()) {
        state.SkipWithError(("no " + name + " volume here (needs root and loop devices)").c_str());
        return;
    }
    compare(state, base, script, library, make);
}

// Runs `cp -a source copy` to its end; its peak resident set in MiB, or nothing.
std::optional<double> cp_peak_mib(const std::string& source, const std::string& copy) {
    std::vector<std::string> argv{"cp", "-a", source, copy};
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, args.data(), environ) != 0) return {};
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

// The installing process's peak resident set for a library of `state.range(0)` files (samples
// of 1 KiB, 5 % instruments, on TMPDIR's volume), each run a fresh process, against `cp -a`'s
// over the same library (targets: at most 64 MiB at 300,000 files, under 128 MiB at a million).
void PeakMemoryAgainstCp(benchmark::State& state) {
    vantoria_bench::note_load(state);
    const int files = static_cast<int>(state.range(0));
    const std::string base = volume("tmpdir");
    const std::string source = base + "/peak " + std::to_string(files);
    if (!fs::exists(source)) library_of(source, files, 1024);
    const std::string target = base + "/installed", copy = base + "/copied";
    Figures figures;
    vantoria_bench::Samples cp_peak;
    for (auto _ : state) {
        const bool done =
            vantoria_bench::interleaved(vantoria_bench::rounds_or(5), 2, [&](int, int side) {
                if (side == 0) return install_round(state, source, target, figures);
                auto peak = cp_peak_mib(source, copy);
                fs::remove_all(copy);
                if (!peak) state.SkipWithError("cp -a failed");
                if (peak) cp_peak.add(*peak);
                return peak.has_value();
            });
        if (!done) return;
        state.SetIterationTime(figures.ours.median());
    }
    fs::remove_all(source);
    figures.peak.report(state, "ours_peak_mib");
    cp_peak.report(state, "cp_peak_mib");
    figures.ours.report(state, "ours_s");
}

void CopyAgainstCpAndSync(benchmark::State& state, const char* name) {
    on_volume(state, name, cp_and_sync, "large files", large_files);
}
void ManyFilesAgainstCpAndSync(benchmark::State& state, const char* name) {
    on_volume(state, name, cp_and_sync, "many files", many_files);
}
void CloneAgainstCpReflink(benchmark::State& state) {
    on_volume(state, "btrfs", "cp -a --reflink=always \"$0\" \"$1\"", "large files", large_files);
}

BENCHMARK_CAPTURE(CopyAgainstCpAndSync, ext4, "ext4")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(CopyAgainstCpAndSync, tmpfs, "tmpfs")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(CopyAgainstCpAndSync, tmpdir, "tmpdir")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(ManyFilesAgainstCpAndSync, ext4, "ext4")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(ManyFilesAgainstCpAndSync, tmpfs, "tmpfs")
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(PeakMemoryAgainstCp)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(CloneAgainstCpReflink)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && argv[1] == install_once) return install_and_report(argv[2], argv[3]);
    // By hand, for a profile of one installation: the library of ManyFilesAgainstCpAndSync.
    if ((argc == 3 || argc == 4) && argv[1] == make_many) {
        library_of(argv[2], argc == 4 ? std::atoi(argv[3]) : 100'000, 1024);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
