#pragma once
// Opt-in timings of a library download, written as a small JSON report to the absolute path in
// VT_DOWNLOAD_DIAGNOSTICS_REPORT. Recording happens only on the thread that started a session;
// without one every recording function does nothing.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vantoria_desktop::download_metrics {

enum Index : size_t {
    signing = 0,
    http_until_headers = 1,
    response_body = 2,
    legacy_base64_decode = 3,
    disk_write = 4,
    disk_flush = 5,
    file_verification = 6,
};
inline constexpr size_t duration_count = 7;

using Clock = std::chrono::steady_clock;
// The monotonic clock every measurement reads; tests may replace it (nullptr restores it).
void set_clock(std::function<Clock::time_point()> clock);
Clock::time_point now();

struct Metrics {
    std::string path;
    Clock::time_point start;
    Clock::time_point last_save;
    std::array<double, duration_count> seconds{};
    uint64_t requests = 0;
    uint64_t binary_blocks = 0;
    uint64_t legacy_blocks = 0;
    uint64_t downloaded_bytes = 0;
    uint64_t largest_block_bytes = 0;

    // Rewrites the report with this status; a failed write is ignored.
    void save(const std::string& status);
};

// The calling thread's slot.
std::optional<Metrics>& active_metrics();

class Session {
  public:
    // Installs fresh metrics when the variable holds an absolute path, else empties the slot.
    static Session start();
    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    ~Session();

    bool active = false;
    bool completed = false;

  private:
    Session() = default;
};

// Adds the time from its creation to its end to one duration.
class Timer {
  public:
    explicit Timer(Index index);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

  private:
    Clock::time_point start_;
    Index index_;
};

Timer timer(Index index);
void add(Index index, double seconds);
double seconds_since(Clock::time_point start);
// One block written to a partial file; saves a "downloading" report at most every 5 seconds.
void block(bool binary, uint64_t bytes);

}  // namespace vantoria_desktop::download_metrics
