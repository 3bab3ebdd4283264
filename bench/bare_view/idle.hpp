#pragma once
// The idle stretch both yardsticks end with, bench_bare_view and the library preloaded into the
// application: the main loop run for a while, sleeping while nothing is due as an
// application's loop does, and the process's resident memory read afterwards. Header only:
// neither links anything of the project.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantoria_bench {

// Runs the default main loop for `span`.
inline void run_loop_for(std::chrono::milliseconds span) {
    bool over = false;
    g_timeout_add(
        static_cast<guint>(span.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    while (!over)
        g_main_context_iteration(nullptr, TRUE);
}

// VmRSS of this process in KiB; 0 when it cannot be read.
inline long rss_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    std::fclose(status);
    return kib;
}

// Stands idle for two seconds, then prints the resident memory in KiB on its own line.
inline void print_idle_rss() {
    run_loop_for(std::chrono::seconds(2));
    std::printf("%ld\n", rss_kib());
    std::fflush(stdout);
}

}  // namespace vantoria_bench
