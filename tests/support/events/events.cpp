/*
 * Lets a thread block until a flag set under a mutex turns true, or until a callback does, and
 * gives up after a bound.
 */
#include "tests/support/events/events.hpp"

#include <thread>

namespace vantoria_test {

void Event::set() {
    {
        std::lock_guard guard(lock_);
        set_ = true;
    }
    changed_.notify_all();
}

bool Event::is_set() const {
    std::lock_guard guard(lock_);
    return set_;
}

bool Event::wait(std::chrono::milliseconds bound) const {
    std::unique_lock guard(lock_);
    // The predicate catches a set() that came before the wait, and ignores spurious wakeups.
    return changed_.wait_for(guard, bound, [&] { return set_; });
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace vantoria_test
