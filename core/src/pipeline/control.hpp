#pragma once
// The pause and cancel state of one job, shared by the main thread (pause, resume, cancel) and
// the worker (checkpoint).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/src/result/result.hpp"

namespace vantoria_core::pipeline {

inline constexpr const char* cancelled_message = "Installation cancelled";
// Reported by a checkpoint that finds the lock broken. A std::mutex cannot be left broken, so
// this text cannot arise here; it stays part of the contract.
inline constexpr const char* poisoned_message = "Control poisoned";

class Control {
  public:
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    void pause() const;
    void resume() const;  // final: a cancelled job stays cancelled
    void cancel() const;
    // Waits while paused and not cancelled; fails with "Installation cancelled" once cancelled.
    Result<void> checkpoint() const;
    // How many times a pause has ended so far (a rate measured across a change counts paused time).
    std::uint64_t resumes() const;

    // The job's pauses so far, from pause() to resume(): how many began, how long the job has
    // stood paused (the pause under way included) and whether it stands paused now. A step that
    // compares two of these knows whether a pause fell within it and how much of its time was
    // paused, whether or not a checkpoint held it yet.
    struct Pauses {
        std::uint64_t begun = 0;
        std::chrono::steady_clock::duration time{};
        bool now = false;
    };
    Pauses pauses() const;

  private:
    struct Flags {
        bool paused = false;
        bool cancelled = false;
        std::uint64_t resumes = 0;
        std::uint64_t pauses = 0;
        std::chrono::steady_clock::time_point paused_since{};
        std::chrono::steady_clock::duration paused_time{};
    };
    mutable std::mutex state_;
    mutable Flags flags_;
    mutable std::condition_variable changed_;
};

using ControlHandle = std::shared_ptr<const Control>;

}  // namespace vantoria_core::pipeline
