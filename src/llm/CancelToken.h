#pragma once

#include <functional>
#include <map>
#include <memory>

// Cooperative cancellation for asynchronous work on the main thread.
//
// The side that may give up holds a CancelSource and hands out CancelTokens; the side doing the
// work (an HTTP exchange, a model call) registers what to do on cancellation with onCancel() and
// keeps the returned Subscription for as long as that action is valid. Cancelling runs every
// registered action once, synchronously, in registration order; registering on a token that is
// already cancelled runs the action at once. A default-constructed token is never cancelled.
//
// Main thread only.
class CancelToken {
    struct State {
        bool cancelled = false;
        unsigned long long next = 0;
        std::map<unsigned long long, std::function<void()>> actions;
    };

public:
    // Unregisters its action when destroyed (or reset), so the action never outlives what it uses.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept : m_state(std::move(other.m_state)), m_id(other.m_id) {}
        Subscription& operator=(Subscription&& other) noexcept
        {
            if (this != &other) {
                reset();
                m_state = std::move(other.m_state);
                m_id = other.m_id;
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { reset(); }
        void reset()
        {
            if (auto state = m_state.lock())
                state->actions.erase(m_id);
            m_state.reset();
        }

    private:
        friend class CancelToken;
        Subscription(std::weak_ptr<State> state, unsigned long long id) : m_state(std::move(state)), m_id(id) {}
        std::weak_ptr<State> m_state;
        unsigned long long m_id = 0;
    };

    CancelToken() = default;

    bool isCancelled() const { return m_state && m_state->cancelled; }

    [[nodiscard]] Subscription onCancel(std::function<void()> action) const
    {
        if (!m_state)
            return {};
        if (m_state->cancelled) {
            action();
            return {};
        }
        const auto id = m_state->next++;
        m_state->actions.emplace(id, std::move(action));
        return Subscription(m_state, id);
    }

private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class CancelSource {
public:
    CancelSource() : m_state(std::make_shared<CancelToken::State>()) {}

    CancelToken token() const { return CancelToken(m_state); }
    bool isCancelled() const { return m_state->cancelled; }

    // Runs every registered action once; later calls do nothing.
    void cancel()
    {
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        auto state = m_state;  // an action may drop the last other reference
        while (!state->actions.empty()) {
            auto first = state->actions.begin();
            auto action = std::move(first->second);
            state->actions.erase(first);
            action();
        }
    }

private:
    std::shared_ptr<CancelToken::State> m_state;
};
