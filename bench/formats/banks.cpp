// The bank patch of a 128 MiB instrument against four memcpy of its size (into one reused
// buffer, and into fresh buffers as the patch makes them).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/src/banks/banks.hpp"
#include "tests/support/formats/nki_builder.hpp"

namespace {

namespace nki = vantoria_test::formats::nki;

const std::string& large_instrument() {
    static const std::string file = [] {
        const std::string small = nki::instrument("PRESET");
        const size_t room = (size_t{128} << 20) - small.size() - 64;
        return nki::item(
            nki::frame(20, nki::terminal(), "ROOT"),
            {{nki::item(nki::frame(9, nki::terminal(), std::string(room, 'd'))), "DSIN"},
             {nki::item(nki::soundinfo({"Factory", "Second"})), "DSIN"}});
    }();
    return file;
}

void PatchBank(benchmark::State& state) {
    const std::string& file = large_instrument();
    for (auto _ : state) {
        auto out = vantoria_core::banks::patch(file, "A New Bank Name");
        if (!out) state.SkipWithError(out.error().text().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(file.size()) * state.iterations());
}
BENCHMARK(PatchBank)->Unit(benchmark::kMillisecond);

void FourCopies(benchmark::State& state) {
    const std::string& file = large_instrument();
    std::string target(file.size(), '\0');
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            std::memcpy(target.data(), file.data(), file.size());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(file.size()) * state.iterations());
}
BENCHMARK(FourCopies)->Unit(benchmark::kMillisecond);

// The same four copies, each into a fresh buffer as a patch makes them.
void FourFreshCopies(benchmark::State& state) {
    const std::string& file = large_instrument();
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            std::string copy(file);
            benchmark::DoNotOptimize(copy.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(file.size()) * state.iterations());
}
BENCHMARK(FourFreshCopies)->Unit(benchmark::kMillisecond);

}  // namespace
