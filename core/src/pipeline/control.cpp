/*
 * Lets other threads hold or end a job whose worker calls `checkpoint`. One mutex guards the
 * flags; `resume` and `cancel` change them, then wake the waiters. `pause` wakes nobody, as it
 * cannot end a wait.
 */
#include "core/src/pipeline/control.hpp"

namespace vantoria_core::pipeline {

using Clock = std::chrono::steady_clock;

void Control::pause() const {
    std::lock_guard lock(state_);
    if (flags_.paused) return;
    flags_.paused = true;
    ++flags_.pauses;
    flags_.paused_since = Clock::now();
}

void Control::resume() const {
    {
        std::lock_guard lock(state_);
        // Only a pause under way is counted and its time added.
        if (flags_.paused) {
            ++flags_.resumes;
            flags_.paused_time += Clock::now() - flags_.paused_since;
        }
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

Control::Pauses Control::pauses() const {
    std::lock_guard lock(state_);
    Pauses pauses{flags_.pauses, flags_.paused_time, flags_.paused};
    // Added to the copy only; `resume` adds the whole pause to the stored time.
    if (flags_.paused) pauses.time += Clock::now() - flags_.paused_since;
    return pauses;
}

Result<void> Control::checkpoint() const {
    std::unique_lock lock(state_);
    // Cancelling ends the wait even while the job is still paused.
    changed_.wait(lock, [this] { return !flags_.paused || flags_.cancelled; });
    if (flags_.cancelled) return fail(Error::cancelled(cancelled_message));
    return {};
}

}  // namespace vantoria_core::pipeline
