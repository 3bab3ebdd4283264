// The sample-reference rewrite against large libraries.
//  - One instrument with 10,000 samples (version-2 table, 10,000 zones, preset inside a
//    compressed subtree of about 2 MB) against a library of 100,000 files: 50,000 plain samples
//    and one monolith of 50,000 entries, with 1,000 base names found in two folders.
//  - Scaling: the per-instrument cost of rewriting 1,000 instruments against libraries of
//    10,000 and 100,000 files with one shared index, each run a fresh process and the two sizes
//    interleaved (target: at most 1.5x from 10k to 100k).
//  - The walk of the 100,000-file library against a bare readdir walk of the same tree.
//  - The product path: `transfer::index_files` over a library's whole inventory, per
//    instrument at 10,000 and 100,000 files, each run a fresh process and the two sizes
//    interleaved (target: at most 1.2x from 10k to 100k), and 5,000
//    instruments in 100,000 files (target: under 30 s). Every rewritten instrument is on disk
//    when index_files returns; with TMPDIR on another volume (a loop-mounted btrfs or ext4 image)
//    it measures there. Where the per-instrument time grows from 10,000 to 100,000 files: the
//    one walk of the library for the samples' resolution, 0.03 s against 0.22 s, shared by the
//    1,000 instruments (about 0.2 ms each at 100,000); the walk used to build a map from each
//    folded name to a list of absolute paths, an allocation or three a file, and now fills a
//    compact index. After that change, 3 rounds, load near 20: 1.76 ms median an instrument at
//    10,000 files, 2.77 at 100,000 (ratio 1.57; 1.12 in a run of 2 rounds).
//    Measured again on the machine's shared ext4 disk (3 rounds, load near 75 on 16 processors):
//    2.08 ms median at 10,000 files, 2.80 at 100,000 (1.34x; minimum 1.14x). There a run of
//    1,000 instruments takes 0.45 s of processor in 3.9 s: every instrument written over its
//    old file frees the old file's blocks, and this volume (mounted with `discard`) discards
//    them before the rename returns, one wait for the device an instrument (1,001 of the
//    process's sleeps, each a few milliseconds as the shared device allows), which makes the
//    ratio mostly the device's. On a tmpfs (TMPDIR=/dev/shm, 7 rounds, load 60) the part that
//    grows with the library shows: 0.243 ms median at 10,000 files, 0.437 at 100,000 (1.80x).
//    What grows is the work done once a library and shared by its 1,000 instruments: the walk
//    for the samples' resolution (in a fresh process 70-90 ms at 100,000 files against 8-13 ms
//    at 10,000; a bare readdir walk takes 17 ms) and the passes over the inventory for its
//    archives and its instruments (11-22 ms each at 100,000, a cache miss for each entry's
//    path). The walk checked every file's path to lie inside the library, splitting both paths
//    into their names each time: now a folder is checked once for its files. The walk of
//    WalkLibrary went from 101 ms to 50-57 ms (a bare readdir walk 17-28 ms in the same runs);
//    per instrument, 7 rounds: 0.192 ms at 10,000 and 0.356 at 100,000 (1.85x) at load 83,
//    0.221 and 0.413 (1.87x) at load 45: not yet flat.
//    A profile of the timed part (perf, 10 kHz, the 100,000-file library against the
//    10,000-file one) showed that nothing done for each instrument grows with the library:
//    the rewrites, resolutions and writes of 1,000 instruments take the same samples at both
//    sizes. What grows is the work done once: the walk (1,380 samples against about 110), and
//    the passes over the inventory for its archives and its instruments (690 against 150),
//    where each of the 200,000 extension checks split the path into a list of its names on
//    the heap. Now the last and the first name of a path are found without building that
//    list (the passes: 200 samples), and the table of the walk's index is built once, after
//    the walk, at its final size, from the hashes kept beside each file and each slot, the
//    slots fetched ahead (the walk: 620 samples, of which about 300 are the file system's own
//    listing, which a bare readdir walk pays as well). Measured with `--index-files` in fresh
//    processes on a tmpfs, pinned to four cores (taskset), before and after interleaved,
//    9 rounds, load 45-50 on 16 processors: before, 0.262 ms median an instrument at 10,000
//    files and 0.440 at 100,000 (1.68x; minimums 0.149 and 0.345); after, 0.273 and 0.350
//    (1.28x; minimums 0.219 and 0.306, 1.40x). This bench itself, 9 rounds at the same load:
//    0.249 and 0.300 ms median (1.20x; before 1.76x), minimums 0.141 and 0.213. The growth left
//    is the once-a-library walk, mostly the file system's listing: flat within the noise of a
//    loaded machine only at the median.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/rounds/rounds.hpp"
#include "core/src/indexing/library.hpp"
#include "core/src/indexing/rewrite.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/formats/archive_writer.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/formats/nki_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fx = vantoria_test::formats;
namespace nki = vantoria_test::formats::nki;
using namespace vantoria_core;

constexpr int duplicates = 1000;

// A library of `files` files: half plain samples in folders of 500, 1,000 of them under a
// name that also stands in a second folder, and one monolith with the other half as entries.
struct TestLibrary {
    std::unique_ptr<vantoria_test::TempDir> dir = std::make_unique<vantoria_test::TempDir>();
    int plain = 0;
};

std::string plain_name(int i) {
    return i < duplicates ? "dup_" + std::to_string(i) + ".wav" : "s_" + std::to_string(i) + ".wav";
}
std::string plain_folder(int i) {
    return "Samples/G" + std::to_string(i / 500);
}

const TestLibrary& library(int files) {
    static std::map<int, TestLibrary> made;
    auto [it, fresh] = made.try_emplace(files);
    if (!fresh) return it->second;
    TestLibrary& lib = it->second;
    lib.plain = files / 2;
    for (int g = 0; g <= lib.plain / 500; ++g) {
        std::filesystem::create_directories(*lib.dir / plain_folder(g * 500));
    }
    std::filesystem::create_directories(*lib.dir / "Other");
    for (int i = 0; i < lib.plain - duplicates; ++i) {
        vantoria_test::write_file(*lib.dir / (plain_folder(i) + "/" + plain_name(i)), "RIFF");
    }
    for (int i = 0; i < duplicates; ++i) {  // the second copy of each duplicate name
        vantoria_test::write_file(*lib.dir / ("Other/" + plain_name(i)), "RIFF");
    }
    fx::FlatArchive monolith;
    for (int i = 0; i < files / 2; ++i)
        monolith.file("Drums\\e_" + std::to_string(i) + ".ncw");
    vantoria_test::write_file(*lib.dir / "Samples/Mono.nkx", monolith.bytes());
    return lib;
}

// An instrument playing `samples` samples: plain ones (by folder and name) and entries of the
// monolith, alternately; optionally inside a compressed subtree, padded to `pad` bytes.
std::string instrument(int samples, int library_files, bool compressed, size_t pad) {
    fx::FileNameTable table = fx::FileNameTable::version(2);
    std::vector<std::string> zones;
    const int plain = library_files / 2;
    for (int i = 0; i < samples; ++i) {
        if (i % 2 == 0) {
            const int n = (i / 2 * 7) % (plain - duplicates);
            const bool duplicate = n < duplicates;
            table.path(fx::stored_path({fx::folder("Old"), fx::folder(duplicate ? "Other" : "G"),
                                        fx::file(plain_name(n))}));
        } else {
            const int n = (i / 2 * 13) % (library_files / 2);
            table.path(fx::stored_path({fx::folder("Samples"), fx::monolith("mono.nkx"),
                                        fx::folder("Drums"),
                                        fx::file("E_" + std::to_string(n) + ".ncw")}));
        }
        zones.push_back(nki::zone(0, 154, static_cast<uint32_t>(i)));
    }
    table.tail(std::string(8 * samples, '\0'));
    std::string preset = nki::preset(0x4B, table.bytes(), nki::program(zones));
    if (preset.size() < pad) preset += nki::chunk(0x60, std::string(pad - preset.size(), 'p'));
    return nki::instrument(preset, compressed);
}

void RewriteLargeInstrument(benchmark::State& state) {
    const TestLibrary& lib = library(100000);
    const std::string nki_bytes = instrument(10000, 100000, true, 2 << 20);
    for (auto _ : state) {
        auto out = indexing::rewrite(nki_bytes, lib.dir->path(), "Instruments/Kit.nki");
        if (!out) state.SkipWithError(out.error().text().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["instrument_bytes"] = static_cast<double>(nki_bytes.size());
    state.counters["samples"] = 10000;
}
BENCHMARK(RewriteLargeInstrument)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten instruments of 20 plain samples each, found in a library of `files` files.
std::vector<std::string> shared_index_instruments(int files) {
    std::vector<std::string> instruments;
    for (int k = 0; k < 10; ++k) {
        fx::FileNameTable table = fx::FileNameTable::version(1);
        std::vector<std::string> zones;
        for (int i = 0; i < 20; ++i) {
            const int n = duplicates + (k * 977 + i * 131) % (files / 2 - 2 * duplicates);
            table.path(fx::stored_path({fx::folder("G"), fx::file(plain_name(n))}));
            zones.push_back(nki::zone(0, 154, static_cast<uint32_t>(i)));
        }
        instruments.push_back(
            nki::instrument(nki::preset(0x4B, table.bytes(), nki::program(zones))));
    }
    return instruments;
}

// One side of RewriteManyWithSharedIndex in this process: the library in `folder` (of `files`
// files) indexed once, then 1,000 rewrites against that index; prints the microseconds of one
// rewrite.
int shared_index_side(const std::string& folder, int files) {
    const std::vector<std::string> instruments = shared_index_instruments(files);
    const indexing::Library index = MUST(indexing::index_library(folder));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        auto out = indexing::rewrite(instruments[i % 10], index, "Instruments/Kit.nki");
        if (!out) return std::fprintf(stderr, "%s\n", out.error().text().c_str()), 1;
        benchmark::DoNotOptimize(out);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f\n", seconds * 1000);  // the milliseconds of 1,000 are the microseconds of one
    return 0;
}

// 1,000 instruments of 20 plain samples each against one shared index of a library of 10,000 and
// of 100,000 files: each run a fresh process of this program (`--rewrite-shared <folder>
// <files>`), the two sizes interleaved with their order rotating (VT_BENCH_ROUNDS rounds,
// default 5). Counters: the microseconds of one rewrite at each size, minimum, median and
// maximum, and the ratio of the medians and of the minimums (100,000 over 10,000; target: at
// most 1.5x).
void RewriteManyWithSharedIndex(benchmark::State& state) {
    vantoria_bench::note_load(state);
    const int sizes[] = {10000, 100000};
    const std::string folders[] = {library(sizes[0]).dir->path(), library(sizes[1]).dir->path()};
    for (auto _ : state) {
        vantoria_bench::Samples per_rewrite_us[2];
        bool ok = vantoria_bench::interleaved(vantoria_bench::rounds_or(5), 2, [&](int, int size) {
            auto numbers = vantoria_bench::run_self(
                {"--rewrite-shared", folders[size], std::to_string(sizes[size])});
            if (!numbers || numbers->size() != 1) return false;
            per_rewrite_us[size].add((*numbers)[0]);
            return true;
        });
        if (!ok) return state.SkipWithError("a run failed");
        per_rewrite_us[0].report(state, "us_per_instrument_10k");
        per_rewrite_us[1].report(state, "us_per_instrument_100k");
        state.counters["ratio_median"] = per_rewrite_us[1].median() / per_rewrite_us[0].median();
        state.counters["ratio_min"] = per_rewrite_us[1].min() / per_rewrite_us[0].min();
        state.SetIterationTime(per_rewrite_us[1].median() / 1e6);
    }
}
BENCHMARK(RewriteManyWithSharedIndex)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void WalkLibrary(benchmark::State& state) {
    const TestLibrary& lib = library(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(indexing::index_library(lib.dir->path()));
}
BENCHMARK(WalkLibrary)->Unit(benchmark::kMillisecond);

size_t bare_walk(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    size_t files = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (entry->d_type == DT_DIR) {
            files += bare_walk(folder + "/" + entry->d_name);
        } else {
            ++files;
        }
    }
    ::closedir(dir);
    return files;
}

void BareReaddirWalk(benchmark::State& state) {
    const TestLibrary& lib = library(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(bare_walk(lib.dir->path()));
}
BENCHMARK(BareReaddirWalk)->Unit(benchmark::kMillisecond);

// A library of `files` files on disk, `instruments` of them instruments below Instruments
// (folders of 100) each playing 10 of the plain samples (folders of 500), by old folder and name.
struct InstalledLibrary {
    std::unique_ptr<vantoria_test::TempDir> dir = std::make_unique<vantoria_test::TempDir>();
    vantoria_desktop::transfer::Inventory entries;
};

std::string sample_name(int i) {
    return "s_" + std::to_string(i) + ".wav";
}

std::string instrument_of(int k, int samples) {
    fx::FileNameTable table = fx::FileNameTable::version(1);
    std::vector<std::string> zones;
    for (int i = 0; i < 10; ++i) {
        const int n = (k * 977 + i * 131) % samples;
        table.path(fx::stored_path({fx::folder("Old"), fx::file(sample_name(n))}));
        zones.push_back(nki::zone(0, 154, static_cast<uint32_t>(i)));
    }
    return nki::instrument(nki::preset(0x4B, table.bytes(), nki::program(zones)));
}

// Writes that library into `root`.
void write_installed(const std::filesystem::path& root, int files, int instruments) {
    const int samples = files - instruments;
    for (int i = 0; i < samples; ++i) {
        if (i % 500 == 0) std::filesystem::create_directories(root / plain_folder(i));
        vantoria_test::write_file(root / (plain_folder(i) + "/" + sample_name(i)), "RIFF");
    }
    for (int k = 0; k < instruments; ++k) {
        const std::string folder = "Instruments/Set " + std::to_string(k / 100);
        if (k % 100 == 0) std::filesystem::create_directories(root / folder);
        vantoria_test::write_file(root / (folder + "/i_" + std::to_string(k) + ".nki"),
                                  instrument_of(k, samples));
    }
}

const InstalledLibrary& installed(int files, int instruments) {
    static std::map<std::pair<int, int>, InstalledLibrary> made;
    auto [it, fresh] = made.try_emplace({files, instruments});
    InstalledLibrary& lib = it->second;
    if (!fresh) return lib;
    write_installed(lib.dir->path(), files, instruments);
    MUST(vantoria_desktop::transfer::inventory(lib.dir->path(), lib.dir->path(), lib.entries, 0));
    // The library on disk before the timed runs: their flushes are the indexing's alone.
    ::sync();
    return lib;
}

void index_all(benchmark::State& state, const InstalledLibrary& lib) {
    vantoria_core::pipeline::Control control;
    auto result =
        vantoria_desktop::transfer::index_files(lib.dir->path(), lib.entries, control, {}, nullptr);
    if (!result) state.SkipWithError(result.error().text().c_str());
}

// One run of index_files over the library in `folder` in this process (its inventory taken
// first, outside the time); prints its seconds.
int index_side(const std::string& folder) {
    vantoria_desktop::transfer::Inventory entries;
    MUST(vantoria_desktop::transfer::inventory(folder, folder, entries, 0));
    vantoria_core::pipeline::Control control;
    const auto start = std::chrono::steady_clock::now();
    auto result = vantoria_desktop::transfer::index_files(folder, entries, control, {}, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) return std::fprintf(stderr, "%s\n", result.error().text().c_str()), 1;
    std::printf("%.9f\n", seconds);
    return 0;
}

// 1,000 instruments a run (each written and flushed, as in the product) in libraries of 10,000
// and of 100,000 files: each run a fresh process of this program (`--index-files <folder>`), the
// two sizes interleaved with their order rotating (VT_BENCH_ROUNDS rounds, default 5). Counters:
// the wall time of one instrument at each size (the library's one walk included), minimum,
// median and maximum, and the ratio of the medians and of the minimums (100,000 over 10,000).
void IndexFilesPerInstrument(benchmark::State& state) {
    vantoria_bench::note_load(state);
    const std::string folders[] = {installed(10000, 1000).dir->path(),
                                   installed(100000, 1000).dir->path()};
    for (auto _ : state) {
        vantoria_bench::Samples per_instrument_ms[2];
        bool ok = vantoria_bench::interleaved(vantoria_bench::rounds_or(5), 2, [&](int, int size) {
            auto numbers = vantoria_bench::run_self({"--index-files", folders[size]});
            if (!numbers || numbers->size() != 1) return false;
            // The seconds of 1,000 instruments are the milliseconds of one.
            per_instrument_ms[size].add((*numbers)[0]);
            return true;
        });
        if (!ok) return state.SkipWithError("a run failed");
        per_instrument_ms[0].report(state, "ms_per_instrument_10k");
        per_instrument_ms[1].report(state, "ms_per_instrument_100k");
        state.counters["ratio_median"] =
            per_instrument_ms[1].median() / per_instrument_ms[0].median();
        state.counters["ratio_min"] = per_instrument_ms[1].min() / per_instrument_ms[0].min();
        state.SetIterationTime(per_instrument_ms[1].median() / 1000);
    }
}
BENCHMARK(IndexFilesPerInstrument)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void IndexFiles5000Instruments(benchmark::State& state) {
    const InstalledLibrary& lib = installed(100000, 5000);
    for (auto _ : state)
        index_all(state, lib);
}
BENCHMARK(IndexFiles5000Instruments)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--index-files") == 0) return index_side(argv[2]);
    // By hand, for a profile of `--index-files`: the library of IndexFilesPerInstrument.
    if (argc == 4 && std::strcmp(argv[1], "--make-installed") == 0)
        return write_installed(argv[2], std::atoi(argv[3]), 1000), 0;
    if (argc == 4 && std::strcmp(argv[1], "--rewrite-shared") == 0)
        return shared_index_side(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
