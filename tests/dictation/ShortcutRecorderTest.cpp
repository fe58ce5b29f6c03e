/*
 * Drives a ShortcutRecorder with fake modifier and key events to check how a capture becomes a
 * stored shortcut. The fixture starts a HotkeyMonitor on the default bindings and counts its
 * reports. The recorder reads and writes the test's own bound value through two lambdas, and the
 * setter counts stores. toggle() opens a capture, which pauses the monitor, and a finished capture
 * stores through the setter and resumes it.
 */
#include "dictation/HotkeyMonitor.h"
#include "dictation/ShortcutRecorder.h"
#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using M = ModifierKeys;

class ShortcutRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        monitor.setBindings(Shortcuts::defaults());
        // Each report only bumps the counter, so a test can check whether the monitor fired during
        // a capture.
        monitor.onHotkey = [this](HotkeyAction, HotkeyPhase) { ++reports; };
        ASSERT_TRUE(monitor.start());
    }

    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    // Starts as Right Ctrl, so a capture that stores nothing leaves the label reading Right Ctrl.
    std::optional<Shortcut> bound = Shortcut{ModifierKeys(M::rightControl), std::nullopt, std::nullopt};
    int stores = 0;
    int reports = 0;
    ShortcutRecorder recorder{monitor, [this] { return bound; },
                              [this](std::optional<Shortcut> s) {
                                  bound = s;
                                  ++stores;
                              },
                              /*allowsClearing=*/true};
};

TEST_F(ShortcutRecorderTest, ModifiersAloneBindTheLargestSetHeldWithSidesKept)
{
    struct Case {
        std::vector<std::uint64_t> flags;  // successive modifier states
        std::uint32_t expected;
        const char* shown;
    };
    // Every case ends with all modifiers released (state 0), and the largest set held at once is
    // bound. In the last case both two-key sets are equally large, and the later one, with Right
    // Super, is the one kept.
    const Case cases[] = {
        {{M::rightOption, 0}, M::rightOption, "Right Alt"},
        {{M::leftControl, M::leftControl | M::leftOption, M::leftOption, 0}, M::leftControl | M::leftOption, "Ctrl Alt"},
        {{M::leftShift, M::leftShift | M::leftCommand, M::leftCommand, 0}, M::leftShift | M::leftCommand, "Shift Super"},
        {{M::leftShift, M::leftShift | M::leftCommand, M::leftShift | M::rightCommand, 0}, M::leftShift | M::rightCommand,
         "Shift Super"},
    };
    for (const Case& c : cases) {
        recorder.toggle();
        ASSERT_TRUE(recorder.isRecording());
        EXPECT_EQ(recorder.label(), "Press keys…");
        for (std::uint64_t f : c.flags)
            platform.keys.flagsChanged(0, f);
        EXPECT_FALSE(recorder.isRecording());
        ASSERT_TRUE(bound.has_value());
        EXPECT_EQ(*bound, (Shortcut{ModifierKeys(c.expected), std::nullopt, std::nullopt}));
        // A lone modifier's label keeps its side ("Right Alt"), while a combination is shown by
        // family ("Ctrl Alt").
        EXPECT_EQ(recorder.label(), c.shown);
    }
}

TEST_F(ShortcutRecorderTest, KeysNeedAModifierExceptFunctionKeys)
{
    recorder.toggle();
    // A plain key is refused with a beep and the capture stays open.
    platform.keys.keyDown(9, 0);  // V alone
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(platform.sounds.played, QStringList{"beep"});
    platform.keys.keyDown(96, M::function);  // F5 reports fn by itself
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(*bound, (Shortcut{ModifierKeys(), 96, QStringLiteral("F5")}));

    recorder.toggle();
    // With Right Super held, Esc is bound rather than ending the capture, and the stored modifier
    // is the Left Super family bit, because key combinations are kept in family form.
    platform.keys.flagsChanged(54, M::rightCommand);
    platform.keys.keyDown(53, M::rightCommand);
    EXPECT_EQ(*bound, (Shortcut{ModifierKeys(M::leftCommand), 53, QStringLiteral("Esc")}));
    EXPECT_EQ(bound->displayString(), "Super Esc");
}

TEST_F(ShortcutRecorderTest, EscAloneEndsTheCaptureAndKeepsTheShortcut)
{
    recorder.toggle();
    platform.keys.keyDown(53, 0);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(stores, 0);
    // Esc with nothing held ends the capture with no store, so the label still shows the old
    // binding and the monitor resumes.
    EXPECT_EQ(recorder.label(), "Right Ctrl");
    EXPECT_FALSE(monitor.isPaused());
}

TEST_F(ShortcutRecorderTest, ArrowsKeepFnOnlyWhenItWasReallyHeld)
{
    recorder.toggle();
    platform.keys.flagsChanged(59, M::leftControl);
    // The arrow event reports fn, but no fn flag change came before it, so fn is left out of the
    // binding.
    platform.keys.keyDown(123, M::leftControl | M::function);
    EXPECT_EQ(bound->displayString(), "Ctrl ←");

    recorder.toggle();
    // Here fn arrives as its own flag change first, so it stays with the arrow, and Right Ctrl is
    // stored as the Left Ctrl family bit.
    platform.keys.flagsChanged(63, M::function);
    platform.keys.flagsChanged(62, M::function | M::rightControl);
    platform.keys.keyDown(123, M::function | M::rightControl);
    EXPECT_EQ(*bound, (Shortcut{ModifierKeys(M::function | M::leftControl), 123, QStringLiteral("←")}));
    EXPECT_EQ(bound->displayString(), "Fn Ctrl ←");
}

TEST_F(ShortcutRecorderTest, CapturePausesTheMonitor)
{
    recorder.toggle();
    EXPECT_TRUE(monitor.isPaused());
    platform.keys.flagsChanged(62, M::rightControl);
    EXPECT_EQ(recorder.label(), "Right Ctrl");
    // Running the pending work shows that the Right Ctrl press during the capture produced no
    // report from the paused monitor.
    env.scheduler.runPending();
    EXPECT_EQ(reports, 0);
    recorder.toggle();  // ends without change
    EXPECT_FALSE(monitor.isPaused());
    EXPECT_EQ(stores, 0);
}

TEST_F(ShortcutRecorderTest, ClearingOnlyWhenAllowed)
{
    EXPECT_TRUE(recorder.canClear());
    recorder.clear();
    EXPECT_FALSE(bound.has_value());
    EXPECT_EQ(recorder.label(), "Not set");
    EXPECT_FALSE(recorder.canClear());

    std::optional<Shortcut> pushToTalk = Shortcuts::defaults().at(HotkeyAction::pushToTalk);
    // allowsClearing is false here, so clear() leaves the push-to-talk default in place.
    ShortcutRecorder locked(monitor, [&] { return pushToTalk; }, [&](std::optional<Shortcut> s) { pushToTalk = s; },
                            false);
    EXPECT_FALSE(locked.canClear());
    locked.clear();
    EXPECT_TRUE(pushToTalk.has_value());
}

}  // namespace
