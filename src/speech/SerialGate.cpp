#include "speech/SerialGate.h"

bool SerialGate::Acquire::await_ready() const noexcept
{
    if (gate->m_busy)
        return false;
    gate->m_busy = true;
    return true;
}

void SerialGate::Acquire::await_suspend(std::coroutine_handle<> waiter)
{
    gate->m_waiters.push_back(waiter);
}

void SerialGate::release()
{
    if (m_waiters.empty()) {
        m_busy = false;
        return;
    }
    // The gate stays busy: it passes directly to the oldest waiter.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    next.resume();
}
