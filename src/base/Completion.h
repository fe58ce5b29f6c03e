#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

// A value produced later by one piece of work and awaited by others (the context capture, the
// selection read and the insertion's readings, which the processing run waits for). Main thread
// only; shared between the producer and its waiters.
template<typename T>
class Completion {
public:
    void finish(T value)
    {
        m_value = std::move(value);
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(m_waiters);
        for (std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    struct Awaiter {
        std::shared_ptr<Completion> completion;
        bool await_ready() const noexcept { return completion->m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { completion->m_waiters.push_back(handle); }
        T await_resume() const { return *completion->m_value; }
    };
    static Awaiter wait(std::shared_ptr<Completion> completion) { return Awaiter{std::move(completion)}; }

private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
};
