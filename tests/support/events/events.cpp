#include "tests/support/events/events.hpp"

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
    return changed_.wait_for(guard, bound, [&] { return set_; });
}

}  // namespace vantoria_test
