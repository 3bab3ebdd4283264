/*
 * Drives a Control through pause, resume and cancel and reads the effect from what its checkpoint
 * returns. Sequences that leave it running or cancelled are checked on the test's own thread. A
 * checkpoint that should wait runs on a second thread, while the test thread makes the call that
 * releases it.
 */
#include "core/src/pipeline/control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using vantoria_core::pipeline::Control;

namespace {

enum class Op { pause, resume, cancel };

std::string outcome(const Control& control) {
    auto result = control.checkpoint();
    return result ? "ok" : result.error().text();
}

}  // namespace

// No row ends merely paused, as its checkpoint would block the test for good. Cancel outlasts a
// later resume or pause, and pauses are not counted: one resume undoes two.
TEST(Control, SequencesBeforeACheckpoint) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
        const char* expected;
    } cases[] = {
        {"fresh", {}, "ok"},
        {"pause then resume", {Op::pause, Op::resume}, "ok"},
        {"resume on running", {Op::resume}, "ok"},
        {"cancel", {Op::cancel}, "Installation cancelled"},
        {"cancel then resume", {Op::cancel, Op::resume}, "Installation cancelled"},
        {"cancel then pause", {Op::cancel, Op::pause}, "Installation cancelled"},
        {"pause then cancel", {Op::pause, Op::cancel}, "Installation cancelled"},
        {"pause twice then resume", {Op::pause, Op::pause, Op::resume}, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Control control;
        for (Op op : c.ops) {
            if (op == Op::pause) control.pause();
            if (op == Op::resume) control.resume();
            if (op == Op::cancel) control.cancel();
        }
        EXPECT_EQ(outcome(control), c.expected);
        EXPECT_EQ(outcome(control), c.expected) << "a second checkpoint answers the same";
    }
}

TEST(Control, CancelEndsAPausedWait) {
    Control control;
    control.pause();
    // The async policy is needed: a deferred task would not start until get(), and wait_for would
    // report deferred instead of timeout.
    auto waiting = std::async(std::launch::async, [&] { return outcome(control); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "a paused checkpoint waits";
    control.cancel();
    EXPECT_EQ(waiting.get(), "Installation cancelled");
    // Cancellation belongs to the one object, so a new Control starts running.
    Control next_job;
    EXPECT_EQ(outcome(next_job), "ok");
}

TEST(Control, PauseAloneNeverWakesAndResumeDoes) {
    Control control;
    control.pause();
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        EXPECT_EQ(outcome(control), "ok");
        returned = true;
    });
    // The first sleep lets the worker reach its wait; the one after the second pause gives a wrong
    // wake-up time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control.pause();  // must not release the waiter
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    control.resume();
    worker.join();
    EXPECT_TRUE(returned);
}
