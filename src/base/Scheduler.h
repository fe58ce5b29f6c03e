#pragma once

#include <functional>
#include <memory>

class Clock;

// Timers on the main thread. Every timer of the system comes from one injected Scheduler, so
// that tests can fire a 6-hour timer by advancing a ManualScheduler.
//
// Scheduling returns a Timer handle that owns the timer: destroying or cancelling the handle stops
// it, so an owner that keeps its timers as members never gets a call after it is gone. Callbacks
// run on the main thread, never inside schedule() itself. Use from the main thread only.
class Timer {
public:
    Timer() = default;
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&&) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void cancel();
    bool isActive() const;

    // Implementation detail shared with the schedulers: cancellation flag and state.
    struct State {
        std::function<void()> cancel;
        bool active = true;
    };
    explicit Timer(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

class Scheduler {
public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    virtual ~Scheduler() = default;

    // Calls `fire` once after `seconds` (0 means on the next turn of the event loop).
    [[nodiscard]] virtual Timer after(double seconds, std::function<void()> fire) = 0;
    // Calls `fire` every `seconds` until the handle is cancelled or destroyed.
    [[nodiscard]] virtual Timer every(double seconds, std::function<void()> fire) = 0;
    // Runs `work` on the next turn of the event loop, with no handle (it cannot be cancelled).
    virtual void post(std::function<void()> work) = 0;

    // The clock this scheduler's times are measured on.
    virtual const Clock& clock() const = 0;
};
