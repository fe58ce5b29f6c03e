#pragma once

#include "base/Clock.h"
#include "base/Scheduler.h"

#include <cstdint>
#include <map>
#include <memory>

// A scheduler for tests: nothing fires until advance() or runPending() is called. Timers fire in
// order of their due time (ties in order of scheduling), and the clock stands at each timer's due
// time while it fires, so a callback that schedules another timer sees the right "now".
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(double wallStart = 1'700'000'000.0) : m_clock(wallStart) {}

    Timer after(double seconds, std::function<void()> fire) override;
    Timer every(double seconds, std::function<void()> fire) override;
    void post(std::function<void()> work) override;
    const Clock& clock() const override { return m_clock; }
    ManualClock& manualClock() { return m_clock; }

    // Moves time forward by `seconds`, firing every timer that falls due, in order.
    void advance(double seconds);
    // Fires what is due now (posted work and zero-delay timers), repeatedly, until nothing is.
    void runPending() { advance(0); }
    // Number of timers and posted work items waiting.
    int pendingCount() const { return int(m_queue.size()); }
    // Seconds until the next timer, or a negative value when none waits.
    double nextDue() const;

private:
    struct Entry {
        std::weak_ptr<Timer::State> state;  // empty for posted work
        bool posted = false;
        double interval = 0;
        bool repeating = false;
        std::shared_ptr<std::function<void()>> fire;
    };
    using Key = std::pair<double, std::uint64_t>;
    Timer add(double seconds, bool repeating, std::function<void()> fire);

    ManualClock m_clock;
    std::map<Key, Entry> m_queue;
    std::uint64_t m_sequence = 0;
};
