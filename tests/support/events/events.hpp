#pragma once
// Tests wait for the event they need (a reply, a request that reached the service, a step that
// is done), never for a clock. What stays of a clock is the bound after which a wait counts as a
// hang: far above what any healthy step takes on a loaded machine with two cores.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vantoria_test {

inline constexpr std::chrono::milliseconds hang_bound = std::chrono::minutes(3);

// Something that happens once, told from one thread to any number of waiting ones.
class Event {
  public:
    void set();
    bool is_set() const;
    // Waits until the event is set, at most `bound`: whether it was set.
    bool wait(std::chrono::milliseconds bound = hang_bound) const;

  private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

// For a state that no event tells (the process table in /proc, a signal mask): looks again every
// few milliseconds until `done` holds, at most `bound`; whether it held.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds bound = hang_bound);

}  // namespace vantoria_test
