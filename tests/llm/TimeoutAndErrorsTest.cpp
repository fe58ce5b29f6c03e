/*
 * Checks the user-facing texts of LLMError, the withTimeout wrapper and CancelToken subscriptions.
 * The capture helper turns a Task into a Result that holds either its value or the exception it
 * threw. A test can then await it through the scheduler and look at both outcomes without a try
 * block. The timeout tests run on ScopedTestEnv's manual scheduler and read its monotonic clock
 * before and after. They also treat a negative nextDue as proof that withTimeout left no timer
 * armed once it returned.
 */
#include "LLMErrorMatchers.h"
#include "TestSupport.h"

#include "base/Task.h"
#include "llm/LLMError.h"
#include "llm/WithTimeout.h"

#include <gtest/gtest.h>

namespace {

// Filled by capture: value is set when the awaited task returns, and error when it throws, in
// which case value stays empty.
template<typename T>
struct Result {
    std::optional<T> value;
    std::exception_ptr error;
};

template<typename T>
Task<Result<T>> capture(Task<T> task)
{
    Result<T> r;
    try {
        r.value = co_await std::move(task);
    } catch (...) {
        r.error = std::current_exception();
    }
    co_return r;
}

}  // namespace

// Every kind must give the same text three ways: errorDescription, what() read as UTF-8, and the
// free errorDescription over an exception_ptr. http(0, "") shows that an empty body still keeps
// the "Server error 0: " prefix.
TEST(LLMErrorTest, DescribesEveryCaseForTheUser)
{
    struct Case {
        LLMError error;
        QString text;
    };
    const QList<Case> cases = {
        {LLMError::unavailable("No model here."), "No model here."},
        {LLMError::http(404, "not found"), "Server error 404: not found"},
        {LLMError::http(0, ""), "Server error 0: "},
        {LLMError::badResponse(), "Unexpected response from the model."},
        {LLMError::refused(), "The model declined this request."},
        {LLMError::timedOut(), "The model took too long to respond."},
        {LLMError::needsKey(), "The server needs an API key (or the key is wrong)."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.text);
        EXPECT_EQ(errorDescription(std::make_exception_ptr(c.error)), c.text);
    }
}

TEST(LLMErrorTest, HttpErrorShowsOnlyTheFirst200CharactersOfTheBody)
{
    // 200 'a' followed by 800 'b': only the 'a' survive, so the cut falls exactly at character
    // 200.
    const QString body = QString(200, u'a') + QString(800, u'b');
    EXPECT_EQ(LLMError::http(500, body).errorDescription(), "Server error 500: " + QString(200, u'a'));
    // Characters, not code units: an emoji at the cut stays whole.
    const QString emoji = QString(199, u'x') + QStringLiteral("👍🏽") + "tail";
    // The thumbs-up with skin tone is two code points and four UTF-16 units. After 199 'x' it must
    // count as the 200th character, so it is kept whole and "tail" is dropped.
    EXPECT_EQ(LLMError::http(500, emoji).errorDescription(), "Server error 500: " + QString(199, u'x') + QStringLiteral("👍🏽"));
}

TEST(WithTimeoutTest, QuickAnswerDoesNotWaitForTheLimit)
{
    ScopedTestEnv env;
    // The operation takes 0.2 s of manual-clock time. The result must arrive after exactly that,
    // within 1e-9, and the 5-second timer must be gone, not just unfired.
    auto operation = [](CancelToken) -> Task<QString> {
        co_await sleepFor(0.2);
        co_return QStringLiteral("answer");
    };
    const double start = env.scheduler.clock().monotonic();
    auto r = await(capture(withTimeout<QString>(5, operation)), &env.scheduler);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->value.has_value());
    EXPECT_EQ(*r->value, "answer");
    EXPECT_NEAR(env.scheduler.clock().monotonic() - start, 0.2, 1e-9);
    EXPECT_LT(env.scheduler.nextDue(), 0) << "the 5-second limit is still armed";
}

TEST(WithTimeoutTest, ImmediateFailureIsPassedOnAtOnce)
{
    ScopedTestEnv env;
    auto operation = [](CancelToken) -> Task<QString> {
        // Throwing before the first suspension makes the task fail as soon as it is awaited. So no
        // scheduler time may pass, and the 10-second timer must already be disarmed.
        throw LLMError::needsKey();
        co_return QString();
    };
    const double start = env.scheduler.clock().monotonic();
    auto r = await(capture(withTimeout<QString>(10, operation)), &env.scheduler);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(kindOf(r->error), LLMError::Kind::needsKey);
    EXPECT_EQ(env.scheduler.clock().monotonic(), start);
    EXPECT_LT(env.scheduler.nextDue(), 0);
}

TEST(WithTimeoutTest, SlowOperationIsCancelledAtTheLimit)
{
    ScopedTestEnv env;
    auto cancelled = std::make_shared<bool>(false);
    auto operation = [cancelled](CancelToken token) -> Task<QString> {
        // sub keeps the subscription alive for the coroutine's whole life. The flag shows that
        // withTimeout cancelled the token when the 2-second limit fired, not just stopped waiting.
        auto sub = token.onCancel([cancelled] { *cancelled = true; });
        co_await sleepFor(1000);
        co_return QStringLiteral("too late");
    };
    const double start = env.scheduler.clock().monotonic();
    auto r = await(capture(withTimeout<QString>(2, operation)), &env.scheduler);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(kindOf(r->error), LLMError::Kind::timedOut);
    EXPECT_NEAR(env.scheduler.clock().monotonic() - start, 2.0, 1e-9);
    EXPECT_TRUE(*cancelled);
    // The abandoned operation finishing later changes nothing.
    env.scheduler.advance(2000);
}

// b is destroyed at the end of its block, so cancel() never runs it. The second cancel() runs
// nothing again, and a subscription made after cancellation runs its action at once. A
// default-constructed token reports not cancelled.
TEST(CancelTokenTest, ActionsRunOnceAndUnsubscribeWithTheirOwner)
{
    CancelSource source;
    int first = 0, second = 0;
    auto a = source.token().onCancel([&] { ++first; });
    {
        auto b = source.token().onCancel([&] { ++second; });
    }
    source.cancel();
    source.cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    int late = 0;
    auto c = source.token().onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(CancelToken().isCancelled());
}
