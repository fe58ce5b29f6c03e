#include "base/ManualScheduler.h"
#include "base/QtScheduler.h"
#include "TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

TEST(ManualScheduler, FiresInDueOrderWithClockAtDueTime)
{
    ManualScheduler s;
    QStringList log;
    const double start = s.clock().monotonic();
    auto at = [&](const char* name) {
        return [&, name] { log << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(s.clock().monotonic() - start); };
    };
    Timer t3 = s.after(3, at("c"));
    Timer t1 = s.after(1, at("a"));
    Timer t1b = s.after(1, at("b"));  // same due time: scheduling order
    Timer cancelled = s.after(2, at("x"));
    cancelled.cancel();
    s.advance(2.5);
    EXPECT_EQ(log, (QStringList{"a@1", "b@1"}));
    EXPECT_DOUBLE_EQ(s.clock().monotonic() - start, 2.5);
    s.advance(10);
    EXPECT_EQ(log, (QStringList{"a@1", "b@1", "c@3"}));
}

TEST(ManualScheduler, RepeatingTimersAndNestedScheduling)
{
    ManualScheduler s;
    int ticks = 0;
    QStringList log;
    Timer nested;
    Timer repeat = s.every(1.5, [&] {
        ++ticks;
        if (ticks == 2)
            nested = s.after(0.1, [&] { log << QStringLiteral("nested"); });
    });
    s.advance(6);
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(log, QStringList{"nested"});
    repeat.cancel();
    s.advance(60);
    EXPECT_EQ(ticks, 4);

    // A destroyed handle stops its timer: owners that die never get called.
    bool fired = false;
    { Timer scoped = s.after(1, [&] { fired = true; }); }
    s.advance(2);
    EXPECT_FALSE(fired);
}

TEST(ManualScheduler, PostedWorkRunsOnRunPending)
{
    ManualScheduler s;
    QStringList log;
    s.post([&] { log << QStringLiteral("first"); s.post([&] { log << QStringLiteral("second"); }); });
    EXPECT_TRUE(log.isEmpty());
    s.runPending();
    EXPECT_EQ(log, (QStringList{"first", "second"}));
}

TEST(QtScheduler, ZeroDelayTimerRunsOnEventLoop)
{
    QtScheduler s;
    bool fired = false;
    Timer t = s.after(0, [&] { fired = true; });
    EXPECT_FALSE(fired);
    waitUntil([&] { return fired; });
    EXPECT_TRUE(fired);
    EXPECT_FALSE(t.isActive());
}

}  // namespace
