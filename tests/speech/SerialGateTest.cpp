#include "speech/SerialGate.h"

#include "TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

TEST(SerialGate, FirstComeFirstServedWithDirectHandOff)
{
    ScopedTestEnv env;
    SerialGate gate;
    QStringList log;
    auto holder = [&](QString name, double seconds) -> Task<> {
        co_await gate.acquire();
        log << name + QStringLiteral(" holds");
        co_await sleepFor(seconds);
        log << name + QStringLiteral(" releases");
        gate.release();
    };
    Task<> a = holder(QStringLiteral("a"), 1);
    Task<> b = holder(QStringLiteral("b"), 1);
    Task<> c = holder(QStringLiteral("c"), 1);
    EXPECT_EQ(gate.waiting(), 2);
    env.scheduler.advance(1);
    // b got the gate in the same step a let it go: a newcomer cannot take it in between.
    EXPECT_TRUE(gate.isBusy());
    bool newcomerGotIt = false;
    auto newcomer = [&]() -> Task<> {
        co_await gate.acquire();
        newcomerGotIt = true;
        gate.release();
    };
    Task<> d = newcomer();
    EXPECT_FALSE(newcomerGotIt);
    env.scheduler.advance(2);
    EXPECT_TRUE(newcomerGotIt);
    EXPECT_EQ(log, (QStringList{"a holds", "a releases", "b holds", "b releases", "c holds", "c releases"}));
    EXPECT_FALSE(gate.isBusy());
}

}  // namespace
