// The default shortcuts, typed on a real X server, reach the dictation controller: Right Ctrl
// held, tapped and double-tapped, Right Ctrl + Right Shift for Command Mode, and Esc.

#include "DesktopTestSupport.h"
#include "TestSupport.h"

#include "dictation/DictationController.h"
#include "dictation/DictationRecorder.h"
#include "dictation/DictationSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/X11KeyEvents.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

using Mode = DictationController::Mode;
using State = DictationController::State;

// Settings fixed for the tests: no sounds or ducking, a named model and language, and the default
// shortcut map, so every test here drives the default bindings.
class TestSettings final : public DictationSettings {
public:
    bool playSounds() const override { return false; }
    bool duckAudio() const override { return false; }
    std::optional<QString> microphoneUID() const override { return std::nullopt; }
    QString speechModelID() const override { return QStringLiteral("test-model"); }
    std::optional<QString> languageForEngine() const override { return QStringLiteral("en"); }
    ShortcutMap shortcuts() const override { return Shortcuts::defaults(); }
};

// Records one sample per 1/16000 s of the manual clock.
class ClockRecorder final : public DictationRecorder {
public:
    // Ignores the microphone argument and always succeeds, noting only when the recording began on
    // the test environment's clock.
    bool start(const std::optional<QString>&, QString*) override
    {
        startedAt = Env::clock().monotonic();
        return true;
    }
    std::vector<float> stop() override
    {
        ++stops;
        lastSeconds = Env::clock().monotonic() - startedAt;
        // The sample count is rounded to the nearest whole sample: 1.5 s gives 1.5 * 16000 + 0.5 =
        // 24000.5, so 24000 samples of 0.1.
        return std::vector<float>(std::size_t(lastSeconds * 16000 + 0.5), 0.1f);
    }
    void setLevelHandler(std::function<void(float)>) override {}

    // Seconds on the manual clock at the last start, the length of the last recording, and how
    // many times stop ran.
    double startedAt = 0;
    double lastSeconds = 0;
    int stops = 0;
};

class HotkeysTest : public ::testing::Test {
protected:
    // Order matters: the fake platform gets the real X11 key source before it is installed, and
    // the controller attaches to the monitor before the monitor starts, so no key is seen without
    // a controller to take it.
    void SetUp() override
    {
        TAVLO_REQUIRE_X();
        Platform platform = fakes.platform();
        platform.keyEvents = &keys;
        Platform::install(platform);
        DictationServices services;
        services.recorder = &recorder;
        services.microphoneGranted = [] { return true; };
        controller = std::make_unique<DictationController>(settings, services);
        controller->attach(monitor);
        ASSERT_TRUE(monitor.start());
    }

    // The controller goes before the key source stops.
    void TearDown() override
    {
        controller.reset();
        keys.stop();
    }

    // Lets the X events in and the controller's posted work run (the manual clock stands still).
    bool reach(const State& state)
    {
        // Each poll first runs the scheduler's pending work, so the controller's posted steps
        // happen between checks.
        return waitUntil([&] {
            env.scheduler.runPending();
            return controller->state() == state;
        });
    }

    // Supplies the manual clock and scheduler that ClockRecorder and reach use; time moves only
    // through env.scheduler.advance.
    ScopedTestEnv env;
    FakePlatform fakes;
    X11KeyEvents keys;
    UserKeyboard user;
    TestSettings settings;
    ClockRecorder recorder;
    HotkeyMonitor monitor;
    std::unique_ptr<DictationController> controller;
};

TEST_F(HotkeysTest, HoldingRightCtrlRecordsUntilReleased)
{
    user.press(XKey::rightControl);
    ASSERT_TRUE(reach(State::recording(Mode::hold)));
    // The clock moves exactly 1.5 s, so the recording length is 1.5 to within rounding.
    env.scheduler.advance(1.5);
    user.release(XKey::rightControl);
    ASSERT_TRUE(reach(State::idle()));
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_NEAR(recorder.lastSeconds, 1.5, 1e-9);
}

TEST_F(HotkeysTest, ATapWaitsForASecondAndTwoTapsLatchHandsFree)
{
    user.tap(XKey::rightControl);
    ASSERT_TRUE(reach(State::recording(Mode::pendingTap)));
    // Half a second with no second tap ends the pending tap and returns to idle.
    env.scheduler.advance(0.5);
    ASSERT_TRUE(reach(State::idle())) << "a lone tap is thrown away";

    user.tap(XKey::rightControl);
    ASSERT_TRUE(reach(State::recording(Mode::pendingTap)));
    // A second tap 0.1 s after the first latches hands-free and keeps the same recording, so after
    // 3 more seconds its length is 0.1 + 3 = 3.1.
    env.scheduler.advance(0.1);
    user.tap(XKey::rightControl);
    ASSERT_TRUE(reach(State::recording(Mode::handsFree)));
    env.scheduler.advance(3);
    user.tap(XKey::rightControl);
    ASSERT_TRUE(reach(State::idle()));
    EXPECT_NEAR(recorder.lastSeconds, 3.1, 1e-9);
}

TEST_F(HotkeysTest, RightCtrlWithRightShiftIsCommandMode)
{
    user.press(XKey::rightControl);
    ASSERT_TRUE(reach(State::recording(Mode::hold)));
    // Adding Right Shift while Right Ctrl is held turns the hold recording into Command Mode.
    user.press(XKey::rightShift);
    ASSERT_TRUE(reach(State::recording(Mode::command)));
    env.scheduler.advance(1);
    user.release(XKey::rightShift);
    user.release(XKey::rightControl);
    ASSERT_TRUE(reach(State::idle()));
}

TEST_F(HotkeysTest, EscCancelsARecordingAndNeverReachesTheWindow)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    int escapes = 0;
    // Counts Esc presses that reach the field and returns false, so every event still goes
    // through.
    struct Filter : QObject {
        int* count;
        explicit Filter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape)
                ++*count;
            return false;
        }
    } filter(&escapes);
    window.field().installEventFilter(&filter);

    user.tap(XKey::rightControl);
    user.tap(XKey::rightControl);
    ASSERT_TRUE(reach(State::recording(Mode::handsFree)));
    // Esc during a hands-free recording cancels it.
    user.tap(XKey::escape);
    ASSERT_TRUE(reach(State::idle()));
    // Keys arrive in order: a later plain key in the field means Esc would have come before it.
    user.tap(XKey::a);
    ASSERT_TRUE(waitUntil([&] { return window.field().text() == QLatin1String("a"); }));
    EXPECT_EQ(escapes, 0);

    // With the controller idle, Esc is not taken and reaches the field once.
    user.tap(XKey::escape);
    EXPECT_TRUE(waitUntil([&] { return escapes == 1; })) << "idle, Esc belongs to the application";
}

}  // namespace
