// FastLZ against liblz4 and memcpy on instrument-like data, random data and zeros.
// Each benchmark times our codec (the reported time) and, in the same iterations, liblz4 and
// a memcpy of the output size; the counters give throughputs, speed ratios and compression
// ratios. Targets on instrument-like data: decode >= 0.5x and encode >= 0.8x liblz4.
// Both decoders write into a fresh allocation in every iteration (ours makes its own; liblz4's
// is made in its timed span), so that page faults of new memory weigh on both alike.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/src/fastlz/fastlz.hpp"
#include "tests/support/formats/sample_data.hpp"

namespace {

namespace data = vantoria_test::formats;
using Clock = std::chrono::steady_clock;

enum Kind { instrument, random, zeros };

const std::string& input(Kind kind, size_t size) {
    static std::map<std::pair<int, size_t>, std::string> cache;
    auto& slot = cache[{kind, size}];
    if (slot.empty()) {
        slot = kind == instrument ? data::instrument_like(size)
               : kind == random   ? data::random_bytes(size)
                                  : data::zeros(size);
    }
    return slot;
}

double seconds_of(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string lz4_compress(const std::string& in) {
    std::string out(LZ4_compressBound(static_cast<int>(in.size())), '\0');
    const int n = LZ4_compress_default(in.data(), out.data(), static_cast<int>(in.size()),
                                       static_cast<int>(out.size()));
    out.resize(n);
    return out;
}

void report(benchmark::State& state, size_t size, double ours, double lz4, double copy,
            size_t our_stream, size_t lz4_stream) {
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["fastlz_MBps"] = bytes / ours / 1e6;
    state.counters["lz4_MBps"] = bytes / lz4 / 1e6;
    state.counters["memcpy_MBps"] = bytes / copy / 1e6;
    state.counters["x_lz4"] = lz4 / ours;
    state.counters["ratio_fastlz"] = static_cast<double>(size) / static_cast<double>(our_stream);
    state.counters["ratio_lz4"] = static_cast<double>(size) / static_cast<double>(lz4_stream);
}

void Decode(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const std::string& in = input(kind, size);
    const std::string ours = vantoria_core::fastlz::encode(in);
    const std::string theirs = lz4_compress(in);
    std::string target(size, '\0');
    double t_ours = 0, t_lz4 = 0, t_copy = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        auto decoded = vantoria_core::fastlz::decode(ours, size);
        const auto b = Clock::now();
        std::unique_ptr<char[]> fresh(new char[size]);
        const int n = LZ4_decompress_safe(theirs.data(), fresh.get(),
                                          static_cast<int>(theirs.size()), static_cast<int>(size));
        const auto c = Clock::now();
        std::memcpy(target.data(), in.data(), size);
        const auto d = Clock::now();
        benchmark::DoNotOptimize(decoded);
        benchmark::DoNotOptimize(fresh.get());
        benchmark::DoNotOptimize(target.data());
        if (!decoded || *decoded != in) state.SkipWithError("decode mismatch");
        if (n != static_cast<int>(size) || std::memcmp(fresh.get(), in.data(), size) != 0)
            state.SkipWithError("liblz4 decode mismatch");
        state.SetIterationTime(seconds_of(b - a));
        t_ours += seconds_of(b - a);
        t_lz4 += seconds_of(c - b);
        t_copy += seconds_of(d - c);
    }
    report(state, size, t_ours, t_lz4, t_copy, ours.size(), theirs.size());
}

void Encode(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1));
    const std::string& in = input(kind, size);
    std::string target(size, '\0');
    double t_ours = 0, t_lz4 = 0, t_copy = 0;
    size_t our_stream = 1, lz4_stream = 1;
    for (auto _ : state) {
        const auto a = Clock::now();
        const std::string ours = vantoria_core::fastlz::encode(in);
        const auto b = Clock::now();
        const std::string theirs = lz4_compress(in);
        const auto c = Clock::now();
        std::memcpy(target.data(), in.data(), size);
        const auto d = Clock::now();
        benchmark::DoNotOptimize(target.data());
        our_stream = ours.size();
        lz4_stream = theirs.size();
        state.SetIterationTime(seconds_of(b - a));
        t_ours += seconds_of(b - a);
        t_lz4 += seconds_of(c - b);
        t_copy += seconds_of(d - c);
    }
    report(state, size, t_ours, t_lz4, t_copy, our_stream, lz4_stream);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {instrument, random, zeros}) {
        for (int64_t size : {int64_t{64} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
            b->Args({kind, size});
        }
    }
    b->ArgNames({"kind", "bytes"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Decode)->Apply(Sizes);
BENCHMARK(Encode)->Apply(Sizes);

}  // namespace
