// Listing a 100,000-record flat and tree archive from a file: records per second and system
// calls per record.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "core/src/archive/archive.hpp"
#include "tests/support/formats/archive_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fx = vantoria_test::formats;
using namespace vantoria_core;

// Both the number of files written by flat_file and the divisor of list's counters. The loops of
// tree_file reach the same total by their own constants, so a change here must be made there too,
// or the tree's figures per record come out wrong.
constexpr int records = 100000;

const vantoria_test::TempDir& folder() {
    static const vantoria_test::TempDir dir;
    return dir;
}

std::string flat_file() {
    const std::string path = folder() / "flat.nkx";
    fx::FlatArchive flat;
    for (int i = 0; i < records; ++i) {
        // A thousand names a folder: record 99,999 becomes "Samples\Group 99\zone_99999.ncw".
        flat.file("Samples\\Group " + std::to_string(i / 1000) + "\\zone_" + std::to_string(i) +
                  ".ncw");
    }
    vantoria_test::write_file(path, flat.bytes());
    return path;
}

std::string tree_file() {
    // 100 folders of 999 files: 100 + 99,900 = 100,000 records.
    const std::string path = folder() / "tree.nkr";
    fx::TreeArchive tree;
    for (int f = 0; f < 100; ++f) {
        for (int i = 0; i < 999; ++i) {
            tree.file("Group " + std::to_string(f) + "/zone_" + std::to_string(i) + ".ncw");
        }
    }
    vantoria_test::write_file(path, tree.bytes());
    return path;
}

// Opens the archive anew in each iteration, so the calls summed are those of one fresh
// DescriptorFile per listing. Dividing by records times iterations gives the cost per record: 50
// calls a listing would show as 0.0005.
void list(benchmark::State& state, const std::string& path, bool tree) {
    uint64_t calls = 0;
    for (auto _ : state) {
        archive::DescriptorFile file(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
        auto entries = archive::names(file, tree);
        if (!entries) state.SkipWithError(entries.error().text().c_str());
        benchmark::DoNotOptimize(entries);
        calls += file.system_calls();
    }
    const double total = static_cast<double>(records) * static_cast<double>(state.iterations());
    state.counters["records_per_s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["syscalls_per_record"] = static_cast<double>(calls) / total;
}

void ListFlat(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count; the archive is written once, ahead of the timed loop.
    static const std::string path = flat_file();
    list(state, path, false);
}

void ListTree(benchmark::State& state) {
    static const std::string path = tree_file();
    list(state, path, true);
}

BENCHMARK(ListFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(ListTree)->Unit(benchmark::kMillisecond);

}  // namespace
