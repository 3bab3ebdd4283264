// FastLZ against liblz4 and memcpy on instrument-like data, random data and zeros.
// Each benchmark times our codec (the reported time) and, in the same iterations, liblz4 and
// a memcpy of the output size; the counters give throughputs, speed ratios and compression
// ratios. Targets on instrument-like data: decode >= 0.5x and encode >= 0.8x liblz4.
// Both sides get their output the same way, a fresh std::string sized without being cleared
// (ours makes its own; liblz4's is made in its timed span), so that page faults of new memory
// weigh on both alike, and which side runs first alternates from one iteration to the next, so
// that neither always finds the caches as the other left them.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>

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
    std::string out;
    out.resize_and_overwrite(
        LZ4_compressBound(static_cast<int>(in.size())), [&](char* raw, size_t room) {
            return LZ4_compress_default(in.data(), raw, static_cast<int>(in.size()),
                                        static_cast<int>(room));
        });
    return out;
}

// liblz4's decoding into a fresh string of `size` bytes, or nothing on a mismatch of its size.
std::string lz4_decompress(const std::string& stream, size_t size) {
    std::string out;
    out.resize_and_overwrite(size, [&](char* raw, size_t room) {
        const int n = LZ4_decompress_safe(stream.data(), raw, static_cast<int>(stream.size()),
                                          static_cast<int>(room));
        return n == static_cast<int>(room) ? room : 0;
    });
    return out;
}

// Runs `first` and `second` in that order on even iterations and the other way round on odd
// ones; their seconds.
template <typename A, typename B>
std::pair<double, double> rotated(int64_t iteration, A&& a, B&& b) {
    const auto start = Clock::now();
    if (iteration % 2 == 0)
        a();
    else
        b();
    const auto middle = Clock::now();
    if (iteration % 2 == 0)
        b();
    else
        a();
    const auto end = Clock::now();
    const double one = seconds_of(middle - start), other = seconds_of(end - middle);
    return iteration % 2 == 0 ? std::pair{one, other} : std::pair{other, one};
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
    int64_t iteration = 0;
    for (auto _ : state) {
        vantoria_core::Result<std::string> decoded = std::string();
        std::string fresh;
        auto [mine, lz4] = rotated(
            iteration++, [&] { decoded = vantoria_core::fastlz::decode(ours, size); },
            [&] { fresh = lz4_decompress(theirs, size); });
        const auto c = Clock::now();
        std::memcpy(target.data(), in.data(), size);
        const auto d = Clock::now();
        benchmark::DoNotOptimize(decoded);
        benchmark::DoNotOptimize(fresh.data());
        benchmark::DoNotOptimize(target.data());
        if (!decoded || *decoded != in) state.SkipWithError("decode mismatch");
        if (fresh != in) state.SkipWithError("liblz4 decode mismatch");
        state.SetIterationTime(mine);
        t_ours += mine;
        t_lz4 += lz4;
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
    int64_t iteration = 0;
    for (auto _ : state) {
        std::string ours, theirs;
        auto [mine, lz4] = rotated(
            iteration++, [&] { ours = vantoria_core::fastlz::encode(in); },
            [&] { theirs = lz4_compress(in); });
        const auto c = Clock::now();
        std::memcpy(target.data(), in.data(), size);
        const auto d = Clock::now();
        benchmark::DoNotOptimize(target.data());
        our_stream = ours.size();
        lz4_stream = theirs.size();
        state.SetIterationTime(mine);
        t_ours += mine;
        t_lz4 += lz4;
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
