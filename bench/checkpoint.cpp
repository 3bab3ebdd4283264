// The cost of a job checkpoint when nobody pauses or cancels, against the bare lock/unlock pair
// it is built on. Target: at most twice the bare pair.
#include <benchmark/benchmark.h>

#include <mutex>

#include "core/src/pipeline/control.hpp"

namespace {

void bare_mutex(benchmark::State& state) {
    std::mutex lock;
    for (auto _ : state) {
        lock.lock();
        benchmark::ClobberMemory();
        lock.unlock();
    }
}
BENCHMARK(bare_mutex);

void uncontended_checkpoint(benchmark::State& state) {
    vantoria_core::pipeline::Control control;
    for (auto _ : state) {
        auto passed = control.checkpoint();
        benchmark::DoNotOptimize(passed);
    }
}
BENCHMARK(uncontended_checkpoint);

}  // namespace
