#pragma once

#include "base/Clock.h"
#include "base/Scheduler.h"

// The real scheduler: QTimer on the main thread's event loop, precise timers, the system clock.
class QtScheduler final : public Scheduler {
public:
    Timer after(double seconds, std::function<void()> fire) override;
    Timer every(double seconds, std::function<void()> fire) override;
    void post(std::function<void()> work) override;
    const Clock& clock() const override { return m_clock; }

private:
    Timer start(double seconds, bool repeating, std::function<void()> fire);
    SystemClock m_clock;
};
