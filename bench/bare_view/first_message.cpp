// Preloaded into the application by the start-up and memory benchmarks: the application reads
// each message of its page with jsc_value_to_string_as_bytes, so the first call is the moment the
// page's first command reached the main process. The process ends there (status 0); with
// VT_BENCH_IDLE_RSS set it first lets its main loop run idle for two seconds and prints its VmRSS
// in KiB, as bench_bare_view does with "idle".
#include <unistd.h>

#include <cstdlib>

#include "bench/bare_view/idle.hpp"

extern "C" void* jsc_value_to_string_as_bytes(void*) {
    if (std::getenv("VT_BENCH_IDLE_RSS")) vantoria_bench::print_idle_rss();
    _exit(0);
}
