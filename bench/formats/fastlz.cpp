// FastLZ against liblz4 on instrument-like data, random data and zeros, at 64 KiB, 1 MiB and
// 64 MiB, encoding and decoding. Targets: on instrument-like data encode >= 0.8x and decode
// >= 0.5x liblz4; decode of random data >= 1.0x liblz4.
//
// Each side runs in a fresh process of this program (`--side fastlz|lz4 encode|decode <kind>
// <bytes> <round>`), which makes the input (and, to decode, its stream) first and then times each
// of as many calls as make 64 MiB of input (three at 64 MiB), each call making its output in a
// fresh std::string as the codecs' callers do; it prints the median call's seconds, which a busy
// machine's preemption of a few calls does not move. The two sides alternate which goes first
// from round to round (VT_BENCH_ROUNDS rounds, default 7). Counters: each side's microseconds per
// call (minimum, median, maximum), x_lz4_min and x_lz4_median (liblz4's time over ours: above 1
// is faster than liblz4), the compression ratios, and load1.
//
// Placement: a copy loop's speed depends on where its source and target lie (4 KiB aliasing of a
// load with an earlier store, stores that cross a cache line); between placements the decoding
// of 64 KiB of random data moves by up to a third on either side. So both sides decode in the same
// heap, from a stream copied into pages of its own at a place that moves from round to round,
// into outputs of the same allocation, which fall at the same addresses on both sides. (Before,
// the outputs fell where each side's encoder had left the heap: liblz4's in other places than
// ours.)
//
// Figures, x_lz4_min / x_lz4_median, 9 rounds, load1 near 45 on 8 processors (AMD EPYC, Zen 5),
// with the placement above, before and after the literal run's copy of 32 bytes was made one
// block (it had been compiled as a loop for any length):
//                       64 KiB                 1 MiB                  64 MiB
//   decode instrument   0.94/0.96 -> 1.18/1.19  0.45/0.45 -> 0.51/0.52  0.94/1.08 -> 1.27/0.94
//   decode random       0.80/0.78 -> 0.86/0.85  1.05/1.08 -> 1.17/1.03  0.80/1.05 -> 1.01/1.03
//   decode zeros        1.15/1.17 -> 1.16/1.16  1.17/1.19 -> 1.15/1.16  0.97/1.09 -> 0.97/1.02
//   encode instrument   1.16/1.10 -> 1.17/1.33  0.99/1.06 -> 0.96/0.95  0.96/1.09 -> 0.81/1.15
//   encode random       0.77/0.74 -> 0.72/0.73  0.95/0.94 -> 0.95/0.98  0.99/1.01 -> 0.89/1.15
//   encode zeros        0.92/1.45 -> 0.90/0.94  0.90/0.86 -> 0.91/0.92  0.78/0.95 -> 0.93/0.91
// (The encoder did not change: its rows show the spread of a busy machine. At 64 MiB every call
// writes fresh pages, which the kernel maps in on both sides, and the rounds spread widely.)
//
// Random data at 64 KiB stays below liblz4, by the format: liblz4 stores it as one literal and
// copies it with one memmove, as fast here as `rep movsb` at 64 KiB; FastLZ stores it as runs of
// 32 bytes, each after a control byte, so each run is its own copy. With source and target in the
// second-level cache, `rep movsb` moves 64 KiB in 0.63-0.69 us, and a loop of 32-byte vector
// loads and stores over the same buffers, with no control bytes at all, takes 0.84-0.98 us; the
// decoder's row of full runs takes what that loop takes (0.85-1.0 us), and so does every variant
// tried: two runs a 64-byte AVX-512 store, 32-byte aligned stores blended from two loads, loads
// ahead of stores, software prefetch, streaming stores (4 us), `rep movsb` a run (6.8 us) or a
// chunk through a scratch buffer. At 1 MiB memmove is slower than `rep movsb` here, and FastLZ is
// ahead.
//
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/rounds/rounds.hpp"
#include "core/src/fastlz/fastlz.hpp"
#include "tests/support/formats/sample_data.hpp"

namespace {

namespace data = vantoria_test::formats;
using Clock = std::chrono::steady_clock;

enum Kind { instrument, random, zeros };
constexpr size_t bytes_per_side = size_t{64} << 20;

std::string input(Kind kind, size_t size) {
    return kind == instrument ? data::instrument_like(size)
           : kind == random   ? data::random_bytes(size)
                              : data::zeros(size);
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

// FastLZ's decoder allocates the declared size and 64 bytes behind it; liblz4's output is given the
// same allocation, so that in the same heap the two sides' outputs fall at the same addresses.
constexpr size_t decoder_slack = 64;

// liblz4's decoding into a fresh string of `size` bytes, or nothing on a mismatch of its size.
std::string lz4_decompress(std::string_view stream, size_t size) {
    std::string out;
    out.resize_and_overwrite(size + decoder_slack, [&](char* raw, size_t) {
        const int n = LZ4_decompress_safe(stream.data(), raw, static_cast<int>(stream.size()),
                                          static_cast<int>(size));
        return n == static_cast<int>(size) ? size : 0;
    });
    return out;
}

// A copy of a stream in pages of its own, outside the heap, starting `offset` bytes into them.
class Placed {
  public:
    Placed(const std::string& bytes, size_t offset)
        : length_(offset + bytes.size()),
          pages_(::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                        0)) {
        if (!ok()) return;
        char* const start = static_cast<char*>(pages_) + offset;
        std::memcpy(start, bytes.data(), bytes.size());
        view_ = std::string_view(start, bytes.size());
    }
    ~Placed() {
        if (ok()) ::munmap(pages_, length_);
    }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    std::string_view view() const { return view_; }
    bool ok() const { return pages_ != MAP_FAILED; }

  private:
    size_t length_;
    void* pages_;
    std::string_view view_;
};

// Where a round places the stream in its first page: rounds step through the page and through
// the 16-byte phases of a cache line, the same for both sides.
size_t placement(int round) {
    return static_cast<size_t>(round) * 528 % 4096;
}

std::string encoded(bool ours, const std::string& in) {
    return ours ? vantoria_core::fastlz::encode(in) : lz4_compress(in);
}

std::string decoded(bool ours, std::string_view stream, size_t size) {
    if (!ours) return lz4_decompress(stream, size);
    auto out = vantoria_core::fastlz::decode(stream, size);
    return out ? std::move(*out) : std::string();
}

// Times `call` as many times as make 64 MiB of input (at least three) and prints "<median
// seconds per call> <stream bytes>"; fails when `good` refuses the last call's output.
template <typename Call, typename Good>
int timed(size_t size, size_t stream_bytes, Call&& call, Good&& good) {
    const size_t calls = std::max<size_t>(3, bytes_per_side / size);
    std::string last;
    vantoria_bench::Samples seconds;
    seconds.values.reserve(calls);
    for (size_t n = 0; n < calls; ++n) {
        const auto start = Clock::now();
        last = call();
        benchmark::DoNotOptimize(last.data());
        seconds.add(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%.9f %zu\n", seconds.median(), stream_bytes);
    return good(last) ? 0 : 1;
}

// One side in this process. To decode, the stream is copied into pages of its own at the round's
// place and the encoder's allocations are given back first, so that both sides decode in the same
// heap, from a stream at the same address, into outputs at the same addresses.
int side(const std::string& codec, const std::string& op, Kind kind, size_t size, int round) {
    const bool ours = codec == "fastlz";
    const std::string in = input(kind, size);
    if (op == "encode") {
        const size_t stream_bytes = encoded(ours, in).size();
        return timed(
            size, stream_bytes, [&] { return encoded(ours, in); },
            [&](const std::string& last) { return decoded(ours, last, size) == in; });
    }
    const Placed stream(encoded(ours, in), placement(round));
    if (!stream.ok()) return 1;
    return timed(
        size, stream.view().size(), [&] { return decoded(ours, stream.view(), size); },
        [&](const std::string& last) { return last == in; });
}

void Fresh(benchmark::State& state, const std::string& op) {
    vantoria_bench::note_load(state);
    const auto kind = std::to_string(state.range(0));
    const auto size = std::to_string(state.range(1));
    const char* codecs[] = {"fastlz", "lz4"};
    for (auto _ : state) {
        vantoria_bench::Samples micros[2];
        double stream[2] = {1, 1};
        bool ok =
            vantoria_bench::interleaved(vantoria_bench::rounds_or(7), 2, [&](int round, int codec) {
                auto numbers = vantoria_bench::run_self(
                    {"--side", codecs[codec], op, kind, size, std::to_string(round)});
                if (!numbers || numbers->size() != 2) return false;
                micros[codec].add((*numbers)[0] * 1e6);
                stream[codec] = (*numbers)[1];
                return true;
            });
        if (!ok) return state.SkipWithError("a side failed");
        micros[0].report(state, "fastlz_us");
        micros[1].report(state, "lz4_us");
        state.counters["x_lz4_min"] = micros[1].min() / micros[0].min();
        state.counters["x_lz4_median"] = micros[1].median() / micros[0].median();
        const double bytes = static_cast<double>(state.range(1));
        state.counters["ratio_fastlz"] = bytes / stream[0];
        state.counters["ratio_lz4"] = bytes / stream[1];
        state.SetIterationTime(micros[0].median() / 1e6);
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int kind : {instrument, random, zeros}) {
        for (int64_t size : {int64_t{64} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
            b->Args({kind, size});
        }
    }
    b->ArgNames({"kind", "bytes"})->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(Fresh, Decode, std::string("decode"))->Apply(Sizes);
BENCHMARK_CAPTURE(Fresh, Encode, std::string("encode"))->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--side") == 0)
        return side(argv[2], argv[3], static_cast<Kind>(std::atoi(argv[4])),
                    std::strtoull(argv[5], nullptr, 10), std::atoi(argv[6]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
