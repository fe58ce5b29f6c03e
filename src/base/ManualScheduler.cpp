#include "base/ManualScheduler.h"

#include <algorithm>

Timer ManualScheduler::after(double seconds, std::function<void()> fire)
{
    return add(seconds, false, std::move(fire));
}

Timer ManualScheduler::every(double seconds, std::function<void()> fire)
{
    return add(seconds, true, std::move(fire));
}

void ManualScheduler::post(std::function<void()> work)
{
    Entry e;
    e.posted = true;
    e.fire = std::make_shared<std::function<void()>>(std::move(work));
    m_queue.emplace(Key{m_clock.monotonic(), m_sequence++}, std::move(e));
}

Timer ManualScheduler::add(double seconds, bool repeating, std::function<void()> fire)
{
    auto state = std::make_shared<Timer::State>();
    Entry e;
    e.state = state;
    e.interval = std::max(0.0, seconds);
    e.repeating = repeating;
    e.fire = std::make_shared<std::function<void()>>(std::move(fire));
    const Key key{m_clock.monotonic() + e.interval, m_sequence++};
    m_queue.emplace(key, std::move(e));
    // Cancelling marks the state inactive; the queue entry is dropped when it comes up.
    return Timer(std::move(state));
}

double ManualScheduler::nextDue() const
{
    for (const auto& [key, e] : m_queue) {
        if (e.posted || !e.state.expired())
            return std::max(0.0, key.first - m_clock.monotonic());
    }
    return -1;
}

void ManualScheduler::advance(double seconds)
{
    const double end = m_clock.monotonic() + std::max(0.0, seconds);
    while (!m_queue.empty()) {
        auto it = m_queue.begin();
        if (it->first.first > end)
            break;
        Entry e = std::move(it->second);
        const double due = it->first.first;
        m_queue.erase(it);

        std::shared_ptr<Timer::State> state;
        if (!e.posted) {
            state = e.state.lock();
            if (!state || !state->active)
                continue;
        }
        if (due > m_clock.monotonic())
            m_clock.advance(due - m_clock.monotonic());
        if (e.repeating) {
            const double interval = std::max(e.interval, 1e-9);
            m_queue.emplace(Key{due + interval, m_sequence++}, e);
        } else if (state) {
            state->active = false;
        }
        (*e.fire)();
    }
    if (end > m_clock.monotonic())
        m_clock.advance(end - m_clock.monotonic());
}
