/*
 * Tests HotkeyMonitor by feeding key events through FakePlatform's keyboard and checking which
 * actions it reports and which events it lets through. A key call returning true means the event
 * passed on to other apps, and false means it was swallowed. The fixture installs the callbacks,
 * loads the default shortcuts and starts the monitor before each test. Reports are posted to the
 * scheduler, so they only show up once delivered() runs the pending work.
 */
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using M = ModifierKeys;

// Key codes of the modifier keys and a few others.
constexpr int kRightControl = 62;
constexpr int kRightShift = 60;
constexpr int kLeftShift = 56;
constexpr int kV = 9;
constexpr int kEsc = 53;
constexpr int kLeftArrow = 123;

class HotkeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each report becomes a string such as "pushToTalk down", so tests can compare whole
        // sequences in delivery order.
        monitor.onHotkey = [this](HotkeyAction action, HotkeyPhase phase) {
            reports.push_back(HotkeyActions::rawValue(action).toStdString()
                              + (phase == HotkeyPhase::pressed ? " down" : " up"));
        };
        // Counts each notice of a non-shortcut key pressed while a shortcut is held.
        monitor.onOtherKeyWhileHeld = [this] { ++otherKeys; };
        monitor.setBindings(Shortcuts::defaults());
        // ASSERT in SetUp stops the test at once if the monitor cannot start.
        ASSERT_TRUE(monitor.start());
    }

    // The reports delivered so far (they arrive on the next turn of the loop), then forgotten.
    std::vector<std::string> delivered()
    {
        // Runs the posted work so queued reports reach onHotkey. std::exchange then returns them
        // and empties the list, so each call shows only reports that are new since the last one.
        env.scheduler.runPending();
        return std::exchange(reports, {});
    }

    // Members are built in declaration order, so env exists before platform and monitor and is
    // destroyed after them.
    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    std::vector<std::string> reports;
    int otherKeys = 0;
};

using Reports = std::vector<std::string>;

TEST_F(HotkeyMonitorTest, PushToTalkPressAndReleasePassThrough)
{
    EXPECT_TRUE(platform.keys.flagsChanged(kRightControl, M::rightControl));
    // Nothing is reported yet because the report is only queued, not delivered inside the keyboard
    // callback.
    EXPECT_TRUE(reports.empty()) << "reports are posted, not delivered inside the keyboard callback";
    EXPECT_EQ(delivered(), Reports{"pushToTalk down"});
    EXPECT_TRUE(platform.keys.flagsChanged(kRightControl, 0));
    EXPECT_EQ(delivered(), Reports{"pushToTalk up"});
}

TEST_F(HotkeyMonitorTest, AddingAModifierReleasesTheSingleKeyShortcut)
{
    platform.keys.flagsChanged(kRightControl, M::rightControl);
    // Adding Left Shift makes the Command Mode chord, so commandMode is pressed before pushToTalk
    // is released.
    platform.keys.flagsChanged(kLeftShift, M::rightControl | M::leftShift);
    // Left Shift + Right Ctrl is the Command Mode combination too (either side of each family).
    EXPECT_EQ(delivered(), (Reports{"pushToTalk down", "commandMode down", "pushToTalk up"}));
}

TEST_F(HotkeyMonitorTest, CommandModeInBothOrdersPressesBeforeReleases)
{
    platform.keys.flagsChanged(kRightControl, M::rightControl);
    platform.keys.flagsChanged(kRightShift, M::rightControl | M::rightShift);
    EXPECT_EQ(delivered(), (Reports{"pushToTalk down", "commandMode down", "pushToTalk up"}));
    platform.keys.flagsChanged(kRightShift, M::rightControl);
    // Letting go of Right Shift leaves Right Control alone, so pushToTalk comes back before
    // commandMode is released.
    EXPECT_EQ(delivered(), (Reports{"pushToTalk down", "commandMode up"}));
    platform.keys.flagsChanged(kRightControl, 0);
    EXPECT_EQ(delivered(), Reports{"pushToTalk up"});

    // In the other order Right Shift alone matches nothing, so only commandMode is reported.
    platform.keys.flagsChanged(kRightShift, M::rightShift);
    platform.keys.flagsChanged(kRightControl, M::rightControl | M::rightShift);
    EXPECT_EQ(delivered(), Reports{"commandMode down"});
    platform.keys.flagsChanged(kRightControl, M::rightShift);
    platform.keys.flagsChanged(kRightShift, 0);
    EXPECT_EQ(delivered(), Reports{"commandMode up"});
}

TEST_F(HotkeyMonitorTest, PasteLastIsSwallowedAndReportedOnceHoweverLongItIsHeld)
{
    const std::uint64_t ctrlSuper = M::leftControl | M::leftCommand;
    platform.keys.flagsChanged(59, M::leftControl);
    platform.keys.flagsChanged(55, ctrlSuper);
    // false means swallowed. The five auto-repeats are also swallowed, but only the first press is
    // reported.
    EXPECT_FALSE(platform.keys.keyDown(kV, ctrlSuper));
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(platform.keys.keyDown(kV, ctrlSuper, /*autoRepeat=*/true));
    EXPECT_EQ(delivered(), Reports{"pasteLast down"});
    EXPECT_FALSE(platform.keys.keyUp(kV, ctrlSuper));
    EXPECT_EQ(delivered(), Reports{"pasteLast up"});
    // With fn (or either side of each family) it still matches.
    EXPECT_FALSE(platform.keys.keyDown(kV, M::rightControl | M::rightCommand | M::function));
    // The release reports even with no modifiers left, because the held shortcut is tracked by its
    // key.
    EXPECT_FALSE(platform.keys.keyUp(kV, 0));
    EXPECT_EQ(delivered(), (Reports{"pasteLast down", "pasteLast up"}));
    // V alone, or with Shift added, is typing.
    EXPECT_TRUE(platform.keys.keyDown(kV, 0));
    // An extra modifier breaks the exact match, so the event passes through and nothing is
    // reported.
    EXPECT_TRUE(platform.keys.keyDown(kV, ctrlSuper | M::leftShift));
    EXPECT_TRUE(platform.keys.keyUp(kV, 0));
    EXPECT_TRUE(delivered().empty());
    // The key shortcut is handed to the platform so that a grabbing backend can swallow it.
    ASSERT_EQ(platform.keys.swallowed.size(), 1u);
    EXPECT_EQ(platform.keys.swallowed[0], (std::pair<int, std::uint64_t>{kV, ctrlSuper}));
}

TEST_F(HotkeyMonitorTest, OwnSyntheticEventsAreNeverReported)
{
    const std::uint64_t ctrlSuper = M::leftControl | M::leftCommand;
    // The last true in each event marks it as the monitor's own synthetic event, so it passes
    // without any report.
    EXPECT_TRUE(platform.keys.send({KeyEvent::Kind::FlagsChanged, kRightControl, M::rightControl, false, true}));
    EXPECT_TRUE(platform.keys.send({KeyEvent::Kind::KeyDown, kV, ctrlSuper, false, true}));
    EXPECT_TRUE(platform.keys.send({KeyEvent::Kind::KeyUp, kV, ctrlSuper, false, true}));
    EXPECT_TRUE(delivered().empty());
    // Nothing is even recorded as held.
    EXPECT_TRUE(monitor.active().empty());
}

TEST_F(HotkeyMonitorTest, OtherKeyWhileModifierShortcutHeldPassesAndIsNoticedOncePerPress)
{
    platform.keys.flagsChanged(kRightControl, M::rightControl);
    // The first press is counted. The auto-repeat that follows is not, and the press after the
    // key-up counts again, which gives 2.
    EXPECT_TRUE(platform.keys.keyDown(kLeftArrow, M::rightControl | M::function));
    EXPECT_TRUE(platform.keys.keyDown(kLeftArrow, M::rightControl | M::function, true));
    EXPECT_TRUE(platform.keys.keyUp(kLeftArrow, M::rightControl));
    EXPECT_TRUE(platform.keys.keyDown(kLeftArrow, M::rightControl));
    delivered();
    EXPECT_EQ(otherKeys, 2);
    // Nothing held: no notice.
    platform.keys.flagsChanged(kRightControl, 0);
    // Once Right Control is up, the arrow key gives no notice.
    platform.keys.keyDown(kLeftArrow, 0);
    delivered();
    EXPECT_EQ(otherKeys, 2);
}

TEST_F(HotkeyMonitorTest, PlainEscIsOfferedToTheController)
{
    bool claim = false;
    int asked = 0;
    monitor.onEscape = [&] {
        ++asked;
        return claim;
    };
    // onEscape returns false here, so Esc passes. Once claim is true the next Esc is swallowed.
    // The auto-repeat and Shift+Esc are never offered, so asked ends at 2.
    EXPECT_TRUE(platform.keys.keyDown(kEsc));
    claim = true;
    EXPECT_FALSE(platform.keys.keyDown(kEsc));
    EXPECT_TRUE(platform.keys.keyDown(kEsc, 0, /*autoRepeat=*/true));
    // Esc with a modifier is not plain Esc.
    EXPECT_TRUE(platform.keys.keyDown(kEsc, M::leftShift));
    EXPECT_EQ(asked, 2);
    // The claimed flag is forwarded to the platform.
    monitor.setEscapeClaimed(true);
    EXPECT_TRUE(platform.keys.escapeClaimed);
}

TEST_F(HotkeyMonitorTest, PausedMonitorOnlyObserves)
{
    std::vector<KeyEvent::Kind> seen;
    // While paused, every event passes and goes to onPausedEvent, but modifiers are still tracked.
    // currentModifiers therefore equals the last event's Control+Command.
    monitor.onPausedEvent = [&](const KeyEvent& event) { seen.push_back(event.kind); };
    monitor.setPaused(true);
    EXPECT_TRUE(platform.keys.flagsChanged(kRightControl, M::rightControl));
    EXPECT_TRUE(platform.keys.keyDown(kV, M::leftControl | M::leftCommand));
    EXPECT_TRUE(delivered().empty());
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(monitor.currentModifiers(), ModifierKeys(M::leftControl | M::leftCommand));
}

TEST_F(HotkeyMonitorTest, EmptyModifierBindingNeverFires)
{
    ShortcutMap bindings;
    // Only handsFree is bound, and it has no modifiers, so pressing and releasing Right Control
    // reports nothing.
    bindings[HotkeyAction::handsFree] = Shortcut{ModifierKeys(), std::nullopt, std::nullopt};
    monitor.setBindings(bindings);
    platform.keys.flagsChanged(kRightControl, M::rightControl);
    platform.keys.flagsChanged(kRightControl, 0);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(HotkeyMonitorTest, NewBindingsForgetHeldActions)
{
    platform.keys.flagsChanged(kRightControl, M::rightControl);
    delivered();
    // Even setting the same defaults again drops what is held, so the later release reports no
    // "up".
    monitor.setBindings(Shortcuts::defaults());
    EXPECT_TRUE(monitor.active().empty());
    platform.keys.flagsChanged(kRightControl, 0);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(HotkeyMonitorTest, InterruptionReconcilesHeldActions)
{
    const std::uint64_t ctrlSuper = M::leftControl | M::leftCommand;
    platform.keys.flagsChanged(kRightControl, M::rightControl);
    platform.keys.keyDown(kV, ctrlSuper | M::rightControl);
    delivered();
    // Right Ctrl went up unseen while V is still down.
    platform.keys.send({KeyEvent::Kind::Interrupted, 0, ctrlSuper, false, false});
    EXPECT_EQ(delivered(), Reports{"pushToTalk up"});
    EXPECT_EQ(platform.keys.reenableCount, 1);
    platform.keys.keysDown.remove(kV);
    platform.keys.send({KeyEvent::Kind::Interrupted, 0, 0, false, false});
    EXPECT_EQ(delivered(), Reports{"pasteLast up"});
}

TEST(HotkeyMonitorStartTest, FailsWithoutPermissionAndSucceedsLater)
{
    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    // The first start fails. The second succeeds, and the third is not attempted again, so
    // startAttempts is 2.
    platform.keys.failStart = true;
    EXPECT_FALSE(monitor.start());
    EXPECT_FALSE(monitor.isRunning());
    platform.keys.failStart = false;
    EXPECT_TRUE(monitor.start());
    EXPECT_TRUE(monitor.start());
    EXPECT_EQ(platform.keys.startAttempts, 2);
    EXPECT_TRUE(monitor.isRunning());
}

TEST(HotkeyMonitorStartTest, ReportsAreDroppedOnceTheMonitorIsGone)
{
    ScopedTestEnv env;
    FakePlatform platform;
    int calls = 0;
    {
        HotkeyMonitor monitor;
        monitor.onHotkey = [&](HotkeyAction, HotkeyPhase) { ++calls; };
        monitor.setBindings(Shortcuts::defaults());
        ASSERT_TRUE(monitor.start());
        // The report is queued while the monitor exists, but it is destroyed before runPending, so
        // the callback never runs. After that, nothing is swallowed.
        platform.keys.flagsChanged(kRightControl, M::rightControl);
    }
    env.scheduler.runPending();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(platform.keys.keyDown(9, M::leftControl | M::leftCommand)) << "everything passes afterwards";
}

}  // namespace
