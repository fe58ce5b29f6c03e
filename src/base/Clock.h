#pragma once

// Where time comes from. Every service reads time through one injected Clock so that tests can
// run minutes of behaviour in microseconds with a ManualClock.
//
// Wall time is seconds since 1970-01-01 UTC as a double (sub-millisecond precision is kept, as the
// database time text truncates rather than rounds). Monotonic time is seconds since an arbitrary
// start and never goes backwards; use it for durations and time-outs.
//
// A Clock may be read from any thread.
class Clock {
public:
    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    virtual double now() const = 0;
    virtual double monotonic() const = 0;
};

// The computer's clocks.
class SystemClock final : public Clock {
public:
    double now() const override;
    double monotonic() const override;
};

// A clock that moves only when told to. Wall and monotonic time move together.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double wallStart = 1'700'000'000.0) : m_wall(wallStart) {}
    double now() const override { return m_wall; }
    double monotonic() const override { return m_mono; }

    void advance(double seconds) { m_wall += seconds; m_mono += seconds; }
    // Moves only the wall clock, as the user changing the time or a time-zone jump does.
    void setWall(double seconds) { m_wall = seconds; }

private:
    double m_wall;
    double m_mono = 1000.0;
};
