#include "base/RunNumber.h"
#include "base/Task.h"
#include "TestSupport.h"

#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(Task, SleepWaitsOnTheInjectedScheduler)
{
    ScopedTestEnv env;
    QStringList log;
    auto run = [&]() -> Task<> {
        log << QStringLiteral("start");
        co_await sleepFor(60);
        log << QStringLiteral("after 60");
    };
    Task<> t = run();
    EXPECT_EQ(log, QStringList{"start"});
    env.scheduler.advance(59.9);
    EXPECT_EQ(log, QStringList{"start"});
    env.scheduler.advance(0.1);
    EXPECT_EQ(log, (QStringList{"start", "after 60"}));
}

TEST(Task, InPoolRunsOffTheMainThreadAndReturnsItsResult)
{
    QThread* mainThread = QThread::currentThread();
    auto result = await([&]() -> Task<int> {
        const bool offMain = co_await inPool([&] { return QThread::currentThread() != mainThread; });
        EXPECT_EQ(QThread::currentThread(), mainThread);  // resumed on the main thread
        co_return offMain ? 42 : -1;
    }());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
}

TEST(Task, NewerRunSupersedesOlder)
{
    ScopedTestEnv env;
    RunNumber runs;
    QStringList delivered;
    auto run = [&](QString name, double seconds) -> Task<> {
        const auto ticket = runs.start();
        co_await sleepFor(seconds);
        if (!runs.isCurrent(ticket))
            co_return;
        delivered << name;
    };
    Task<> a = run(QStringLiteral("first"), 5);
    Task<> b = run(QStringLiteral("second"), 1);
    env.scheduler.advance(10);
    EXPECT_EQ(delivered, QStringList{"second"});

    Task<> c = run(QStringLiteral("third"), 1);
    runs.invalidate();
    env.scheduler.advance(10);
    EXPECT_EQ(delivered, QStringList{"second"});
}

}  // namespace
