#pragma once

#include "base/Env.h"
#include "base/Scheduler.h"
#include "base/Task.h"
#include "llm/CancelToken.h"
#include "llm/LLMError.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Races `operation` against a time limit of `seconds` on the injected scheduler.
//
// The first of result, error and time-out wins. A result or an error of the operation is passed
// on and the pending time-out is cancelled at once, so a quick answer never waits for the limit.
// When the limit passes first, withTimeout throws LLMError::timedOut() and cancels the token it
// gave the operation, which aborts the operation's HTTP exchange (or model call); whatever the
// operation does afterwards is ignored.
//
// The operation receives the token and must not capture anything that may die before it ends.
// Make the task in a statement of its own and then await it (g++ 12 destroys some temporaries of
// a co_await expression twice, function objects passed by value among them):
//
//   std::function<Task<QString>(CancelToken)> fetch = [request](CancelToken cancel) {
//       return fetchText(request, cancel);
//   };
//   Task<QString> pending = withTimeout<QString>(10, std::move(fetch));
//   QString text = co_await std::move(pending);
namespace detail {

template<typename T>
struct TimeoutRace {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;
    Timer deadline;
    CancelSource cancel;

    void finish()
    {
        done = true;
        deadline.cancel();
        if (auto handle = std::exchange(waiter, nullptr))
            handle.resume();
    }
};

template<typename T>
Task<> runTimedOperation(std::shared_ptr<TimeoutRace<T>> race, std::function<Task<T>(CancelToken)> operation)
{
    try {
        // Made before it is awaited: g++ 12 destroys some temporaries of a co_await expression twice.
        const CancelToken token = race->cancel.token();
        Task<T> pending = operation(token);
        T result = co_await std::move(pending);
        if (!race->done) {
            race->value = std::move(result);
            race->finish();
        }
    } catch (...) {
        if (!race->done) {
            race->error = std::current_exception();
            race->finish();
        }
    }
}

template<typename T>
struct TimeoutRaceAwaiter {
    std::shared_ptr<TimeoutRace<T>> race;
    bool await_ready() const noexcept { return race->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    void await_resume() const noexcept {}
};

}  // namespace detail

template<typename T>
Task<T> withTimeout(double seconds, std::function<Task<T>(CancelToken)> operation)
{
    auto race = std::make_shared<detail::TimeoutRace<T>>();
    // The limit is armed before the operation starts, so that on a tie the race is the one that
    // reports (a request's own time-out set to the same limit comes second).
    std::weak_ptr<detail::TimeoutRace<T>> weak = race;
    race->deadline = Env::scheduler().after(seconds, [weak] {
        auto r = weak.lock();
        if (!r || r->done)
            return;
        r->error = std::make_exception_ptr(LLMError::timedOut());
        r->done = true;
        r->cancel.cancel();
        if (auto handle = std::exchange(r->waiter, nullptr))
            handle.resume();
    });
    // Detached: it keeps the race alive until the operation ends, even after a time-out.
    {
        auto child = detail::runTimedOperation<T>(race, std::move(operation));
    }
    detail::TimeoutRaceAwaiter<T> finished{race};
    co_await finished;
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(*race->value);
}
