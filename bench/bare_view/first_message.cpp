// Preloaded into the application by the start-up and memory benchmarks: the application reads
// each message of its page with jsc_value_to_string_as_bytes, so the first call is the moment the
// page's first command reached the main process. The process ends there (status 0); with
// VT_BENCH_IDLE_RSS set it first lets its main loop run idle for two seconds and prints its VmRSS
// in KiB, as bench_bare_view does with "idle".
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void idle_two_seconds() {
    bool over = false;
    g_timeout_add(
        2000,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    while (!over)
        g_main_context_iteration(nullptr, TRUE);
}

long rss_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(status);
    return kib;
}

}  // namespace

extern "C" void* jsc_value_to_string_as_bytes(void*) {
    if (std::getenv("VT_BENCH_IDLE_RSS")) {
        idle_two_seconds();
        std::printf("%ld\n", rss_kib());
        std::fflush(stdout);
    }
    _exit(0);
}
