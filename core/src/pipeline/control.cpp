#include "core/src/pipeline/control.hpp"

namespace vantoria_core::pipeline {

void Control::pause() const {
    std::lock_guard lock(state_);
    flags_.paused = true;
}

void Control::resume() const {
    {
        std::lock_guard lock(state_);
        if (flags_.paused) ++flags_.resumes;
        flags_.paused = false;
    }
    changed_.notify_all();
}

void Control::cancel() const {
    {
        std::lock_guard lock(state_);
        flags_.cancelled = true;
    }
    changed_.notify_all();
}

std::uint64_t Control::resumes() const {
    std::lock_guard lock(state_);
    return flags_.resumes;
}

Result<void> Control::checkpoint() const {
    std::unique_lock lock(state_);
    changed_.wait(lock, [this] { return !flags_.paused || flags_.cancelled; });
    if (flags_.cancelled) return fail(Error::cancelled(cancelled_message));
    return {};
}

}  // namespace vantoria_core::pipeline
