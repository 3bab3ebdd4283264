/*
 * Accumulates per-phase durations and block counts in a thread-local slot and writes them out as
 * JSON. Session::start fills the slot, timers and block() add to it, and the session's destructor
 * empties it and writes the final report. Since the slot belongs to one thread, a session must end
 * on the thread that started it. Every time is read through now(), so a replaced clock governs
 * phase sums, elapsed time and save interval alike.
 */
#include "desktop/src/download_metrics/download_metrics.hpp"

#include <cstdlib>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/json/json.hpp"

namespace vantoria_desktop::download_metrics {
namespace {

constexpr const char* report_variable = "VT_DOWNLOAD_DIAGNOSTICS_REPORT";
constexpr auto save_interval = std::chrono::seconds(5);

// One source serves all threads and has no lock, so it must be replaced only while no other thread
// is measuring.
std::function<Clock::time_point()>& clock_source() {
    static std::function<Clock::time_point()> source;
    return source;
}

}  // namespace

void set_clock(std::function<Clock::time_point()> clock) {
    clock_source() = std::move(clock);
}

Clock::time_point now() {
    auto& source = clock_source();
    return source ? source() : Clock::now();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(now() - start).count();
}

std::optional<Metrics>& active_metrics() {
    thread_local std::optional<Metrics> slot;
    return slot;
}

void Metrics::save(const std::string& status) {
    using vantoria_core::json::Json;
    // The phase sums need not add up to elapsed_seconds: time outside any timer belongs to no
    // phase, and overlapping timers count the same time twice.
    Json report = {
        {"schema", 1},
        {"status", status},
        {"elapsed_seconds", seconds_since(start)},
        {"seconds",
         {{"signing", seconds[signing]},
          {"http_until_headers", seconds[http_until_headers]},
          {"response_body", seconds[response_body]},
          {"legacy_base64_decode", seconds[legacy_base64_decode]},
          {"disk_write", seconds[disk_write]},
          {"disk_flush", seconds[disk_flush]},
          {"file_verification", seconds[file_verification]}}},
        {"requests", requests},
        {"binary_blocks", binary_blocks},
        {"legacy_blocks", legacy_blocks},
        {"downloaded_bytes", downloaded_bytes},
        {"largest_block_bytes", largest_block_bytes},
    };
    // A diagnostics report: a failed write keeps the previous one and must not stop the download.
    (void)vantoria_core::account_storage::atomic(path, vantoria_core::json::dump_pretty(report));
    // Moves on even when the write failed, so a bad path is retried after the interval and not at
    // every block.
    last_save = now();
}

Session Session::start() {
    Session session;
    const char* path = std::getenv(report_variable);
    if (path && path[0] == '/') {
        Metrics metrics;
        metrics.path = path;
        metrics.start = metrics.last_save = now();
        active_metrics() = std::move(metrics);
        session.active = true;
    } else {
        // Without this, metrics left by an earlier session on this thread would go on collecting.
        active_metrics().reset();
    }
    return session;
}

// The moved-from session turns inactive, so its destructor neither empties the slot nor writes a
// report.
Session::Session(Session&& other) noexcept
    : active(std::exchange(other.active, false)), completed(other.completed) {}

Session::~Session() {
    if (!active) return;
    auto metrics = std::move(active_metrics());
    // Moving out of an optional leaves it engaged; the reset is what ends recording on this
    // thread.
    active_metrics().reset();
    if (metrics) metrics->save(completed ? "download_complete" : "interrupted");
}

Timer::Timer(Index index) : start_(now()), index_(index) {}

Timer::~Timer() {
    add(index_, seconds_since(start_));
}

Timer timer(Index index) {
    return Timer(index);
}

void add(Index index, double seconds) {
    auto& metrics = active_metrics();
    if (metrics) metrics->seconds[index] += seconds;
}

void block(bool binary, uint64_t bytes) {
    auto& metrics = active_metrics();
    if (!metrics) return;
    ++metrics->requests;
    ++(binary ? metrics->binary_blocks : metrics->legacy_blocks);
    metrics->downloaded_bytes += bytes;
    metrics->largest_block_bytes = std::max(metrics->largest_block_bytes, bytes);
    // The bound is inclusive: with the last save at 10 s, a block at 14 s only counts, and one at
    // 15 s also writes.
    if (now() - metrics->last_save >= save_interval) metrics->save("downloading");
}

}  // namespace vantoria_desktop::download_metrics
