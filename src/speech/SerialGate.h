#pragma once

#include <coroutine>
#include <deque>

// An asynchronous lock that lets one recognition run at a time. Callers wait by suspending, not
// by blocking a thread, and are served first come, first served: release() hands the gate
// straight to the oldest waiter, so no newcomer can slip in between.
//
//     co_await gate.acquire();
//     ... one recognition ...
//     gate.release();
//
// Main thread only. A waiter is resumed inside release(), on the caller's stack.
class SerialGate {
public:
    SerialGate() = default;
    SerialGate(const SerialGate&) = delete;
    SerialGate& operator=(const SerialGate&) = delete;

    struct Acquire {
        SerialGate* gate;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };

    // Completes at once when the gate is free; otherwise suspends until the gate is handed over.
    [[nodiscard]] Acquire acquire() { return Acquire{this}; }
    // Passes the gate to the oldest waiter, or frees it when nobody waits.
    void release();

    bool isBusy() const { return m_busy; }
    int waiting() const { return int(m_waiters.size()); }

private:
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
