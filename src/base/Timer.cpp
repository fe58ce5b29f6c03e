#include "base/Scheduler.h"

Timer& Timer::operator=(Timer&& other) noexcept
{
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

Timer::~Timer()
{
    cancel();
}

void Timer::cancel()
{
    if (!m_state)
        return;
    auto state = std::move(m_state);
    if (state->active) {
        state->active = false;
        if (state->cancel)
            state->cancel();
    }
}

bool Timer::isActive() const
{
    return m_state && m_state->active;
}
