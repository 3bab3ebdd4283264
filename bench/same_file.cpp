// same_file on two equal 1 GiB files, against cmp on the same files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "core/src/pipeline/control.hpp"
#include "desktop/src/kontakt/command.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr size_t file_size = size_t{1} << 30;
// Must divide file_size and be a multiple of 8: the writer then makes 2^30 / 2^20 = 1024 whole
// writes to each file and fills each block exactly with 8-byte values.
constexpr size_t chunk = size_t{1} << 20;

struct EqualFiles {
    vantoria_test::TempDir dir;
    // Built from dir, so dir has to stay declared before both paths.
    std::string a = dir / "a", b = dir / "b";
    EqualFiles() {
        std::string block(chunk, '\0');
        // The fixed seed gives the same contents on every run, so timings stay comparable.
        std::mt19937_64 random(42);
        int fa = ::open(a.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int fb = ::open(b.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (size_t written = 0; written < file_size; written += chunk) {
            for (size_t i = 0; i < chunk; i += 8) {
                auto value = random();
                std::memcpy(block.data() + i, &value, 8);
            }
            // The same block goes to both files, which keeps them equal to the last byte; a short
            // write counts as a failure too.
            if (::write(fa, block.data(), chunk) != static_cast<ssize_t>(chunk) ||
                ::write(fb, block.data(), chunk) != static_cast<ssize_t>(chunk))
                throw std::runtime_error("cannot write the benchmark files");
        }
        ::close(fa);
        ::close(fb);
    }
};

EqualFiles& files() {
    // Made on the first call, outside the timed loops, and then shared by both benchmarks.
    static EqualFiles made;
    return made;
}

void BM_SameFile(benchmark::State& state) {
    auto& f = files();
    vantoria_core::pipeline::Control control;
    for (auto _ : state) {
        auto same = vantoria_desktop::transfer::same_file(f.a, f.b, control);
        // An empty result is a failed comparison, a false one a difference; either ends the
        // benchmark with an error.
        if (!same || !*same) state.SkipWithError("the files should compare equal");
    }
    // Counts one file's size per iteration, though two are compared: 5 iterations report 5 GiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

void BM_Cmp(benchmark::State& state) {
    auto& f = files();
    for (auto _ : state) {
        // With -s cmp prints nothing and answers through its exit status alone.
        if (!vantoria_desktop::kontakt::command("/usr/bin/cmp", {"-s", f.a, f.b}))
            state.SkipWithError("cmp should find the files equal");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
}

}  // namespace

// Both read the files from the page cache after the first run; the first of each is a warm-up.
BENCHMARK(BM_SameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(BM_Cmp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
