// Case folding of 100,000 mostly-ASCII file names and of Greek/Cyrillic text, against memcpy
// and against ICU's u_strFoldCase with its UTF-8 conversions. Target: faster than ICU on both.
#include <benchmark/benchmark.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/src/casefold/casefold.hpp"

namespace {

std::vector<std::string> file_names() {
    const char* const folders[] = {"Samples/Drums/", "Samples/Keys/Felt Piano/", "Samples/FX/",
                                   "Instruments/Straße/", "Samples/Chœur/"};
    const char* const stems[] = {"Kick_Hard", "SNARE_rim", "Piano_C4_mf", "Müller_Pad", "HiHat"};
    std::vector<std::string> names;
    names.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        // The folder changes with every name and the stem with every fifth, giving 25 pairs; every
        // third name ends in upper case. For i = 7: folder 2, stem 1, number 7 and 7 % 3 = 1, so
        // "Samples/FX/SNARE_rim_7.wav".
        names.push_back(std::string(folders[i % 5]) + stems[(i / 5) % 5] + "_" +
                        std::to_string(i % 97) + (i % 3 ? ".wav" : ".NCW"));
    }
    return names;
}

std::vector<std::string> greek_cyrillic() {
    // Apart from the spaces, every character takes two bytes in UTF-8, so an ASCII shortcut gains
    // almost nothing here.
    const std::string line =
        "ΑΡΧΕΙΟ Δείγματα Χορωδία ΣΟΦΙΑ ΟΔΥΣΣΕΥΣ Быстрая КОРИЧНЕВАЯ лиса ПЕРЕПРЫГИВАЕТ Щука ";
    return std::vector<std::string>(10000, line);
}

const std::vector<std::string>& names() {
    static const auto n = file_names();
    return n;
}
const std::vector<std::string>& texts() {
    static const auto t = greek_cyrillic();
    return t;
}

size_t total(const std::vector<std::string>& v) {
    size_t sum = 0;
    for (const auto& s : v)
        sum += s.size();
    return sum;
}

std::string icu_fold(const std::string& in) {
    // One status serves all three calls: ICU functions return at once when it already holds a
    // failure. If either of the first two fails, out_length stays 0 and the result is empty.
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes make two units at most); the
    // extra one is for the terminator.
    std::u16string wide(in.size() + 1, u'\0');
    int32_t wide_length = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, in.data(),
                  static_cast<int32_t>(in.size()), &status);
    // Full folding can lengthen text, up to three units for one: "ß" becomes "ss".
    std::u16string folded(3 * static_cast<size_t>(wide_length) + 1, u'\0');
    const int32_t folded_length =
        u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), wide.data(), wide_length,
                      U_FOLD_CASE_DEFAULT, &status);
    std::string out(4 * static_cast<size_t>(folded_length) + 1, '\0');
    int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, folded.data(),
                folded_length, &status);
    out.resize(static_cast<size_t>(out_length));
    return out;
}

// The byte rate counts input, not output, so a fold that lengthens its text gains no speed by it.
// The total is summed after the timed loop.
template <class Fold>
void run(benchmark::State& state, const std::vector<std::string>& input, Fold fold) {
    for (auto _ : state) {
        for (const auto& s : input)
            benchmark::DoNotOptimize(fold(s));
    }
    state.SetBytesProcessed(static_cast<int64_t>(total(input)) * state.iterations());
    state.counters["items_per_s"] = benchmark::Counter(
        static_cast<double>(input.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// Returns a new string as icu_fold does, so the baseline includes the allocation and the zero fill
// besides the memcpy.
std::string copy(const std::string& s) {
    std::string out(s.size(), '\0');
    std::memcpy(out.data(), s.data(), s.size());
    return out;
}

void FoldNames(benchmark::State& s) {
    run(s, names(), vantoria_core::casefold::fold);
}
void IcuNames(benchmark::State& s) {
    run(s, names(), icu_fold);
}
void CopyNames(benchmark::State& s) {
    run(s, names(), copy);
}
// An item here is a whole line of text, so compare items_per_s only among the runs over the same
// input.
void FoldGreekCyrillic(benchmark::State& s) {
    run(s, texts(), vantoria_core::casefold::fold);
}
void IcuGreekCyrillic(benchmark::State& s) {
    run(s, texts(), icu_fold);
}
void CopyGreekCyrillic(benchmark::State& s) {
    run(s, texts(), copy);
}

BENCHMARK(FoldNames)->Unit(benchmark::kMillisecond);
BENCHMARK(IcuNames)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyNames)->Unit(benchmark::kMillisecond);
BENCHMARK(FoldGreekCyrillic)->Unit(benchmark::kMillisecond);
BENCHMARK(IcuGreekCyrillic)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyGreekCyrillic)->Unit(benchmark::kMillisecond);

}  // namespace
