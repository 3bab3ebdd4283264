// The strict JSON reader on requests as large as the writer accepts (just under 48 MiB), against
// a plain parse of the same bytes: a long array of small objects, and a long array of numbers.
// Target: the strict reader within twice the plain parse on each.
#include <benchmark/benchmark.h>

#include <string>

#include "core/src/json/json.hpp"

namespace {

constexpr size_t request_size = 50'331'647;
constexpr size_t depth_limit = 64;

// "[" + items joined by "," + "]", as many as fit in the request size.
std::string array_of(const std::string& item) {
    std::string text = "[";
    text.reserve(request_size);
    while (text.size() + item.size() + 2 <= request_size) {
        if (text.size() > 1) text += ',';
        text += item;
    }
    return text + "]";
}

const std::string& small_objects() {
    static const std::string text = array_of("{}");
    return text;
}

const std::string& numbers() {
    static const std::string text = array_of("1234567");
    return text;
}

void strict(benchmark::State& state, const std::string& (*text)()) {
    const std::string& bytes = text();
    for (auto _ : state) {
        auto parsed = vantoria_core::json::parse_strict(bytes, depth_limit);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void plain(benchmark::State& state, const std::string& (*text)()) {
    const std::string& bytes = text();
    for (auto _ : state) {
        auto parsed = nlohmann::json::parse(bytes);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(plain, small_objects, small_objects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(strict, small_objects, small_objects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plain, numbers, numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(strict, numbers, numbers)->Unit(benchmark::kMillisecond);

}  // namespace
