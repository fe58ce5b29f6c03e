/*
 * Drives AppController against RecordingServices, a double that logs each service call, to check
 * the start order, the stops for a test host or a second instance, the timed hotkey retries and
 * history pruning, and the quit and reopen steps. The fixture's members are built in declaration
 * order: the test environment and fake platform, then the hotkey monitor, settings bound to that
 * monitor, the services, and last the controller, which takes references to all of them. Time
 * moves only when a test advances env.scheduler. The later tests run SingleInstance over a local
 * socket in a temporary folder, and run BrandMigration's one-time announcement on its own.
 */
#include "app/AppController.h"
#include "app/AppServices.h"
#include "app/AppSettings.h"
#include "app/BrandMigration.h"
#include "app/SingleInstance.h"
#include "app/WindowOpener.h"
#include "dictation/DictationController.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every step the controller asks for, with what was already true at that moment.
class RecordingServices final : public AppServices {
public:
    // The comma operator logs first and then returns anotherInstance; a true result makes start()
    // stop after this step, as AnotherInstanceStopsTheStart checks.
    bool runBrandMigration() override { return log("migration"), anotherInstance; }
    void restoreLeftDuckedAudio() override { log("restore left ducked audio"); }
    void setActivationPolicy(bool showInDock) override { log(showInDock ? "policy regular" : "policy accessory"); }
    void refreshPermissions() override { log("permissions"); }
    bool accessibilityGranted() const override { return accessibility; }
    bool microphoneGranted() const override { return microphone; }
    DictationServices dictationServices() override { return log("dictation"), DictationServices{}; }
    void setLearnedWordHandler(std::function<void(const QString&)> handler) override { learned = std::move(handler); }
    // Records whether the fake key-event source was already running when the flow bar started, so
    // the order test proves hotkeys start first; keys must point at the platform's fake before
    // start() reaches this step.
    void startFlowBar() override { log(std::string("flow bar, hotkeys ") + (keys->isRunning() ? "running" : "stopped")); }
    void pruneHistory() override { log("prune"); }
    void startSync() override { log("sync"); }
    void startMeetingDetector() override { log("meeting detector"); }
    void announceInstalledUpdate() override { log("update announcement"); }
    void startUpdateChecks() override { log("update checks"); }
    bool speechModelDownloaded(const QString&) const override { return downloaded; }
    void prepareSpeechModel(const QString& model) override { log("prepare " + model.toStdString()); }
    void showOnboarding() override { log("onboarding"); }
    void restoreOtherAudio() override { log("restore audio"); }
    void saveMeetingInProgress() override { log("save meeting"); }
    bool hasVisibleWindows() const override { return windowsVisible; }
    void bringToFront() override { log("front"); }

    // Const, with steps mutable, so that a const override could record a step as well.
    void log(const std::string& step) const { steps.push_back(step); }

    mutable std::vector<std::string> steps;
    // Holds the handler the controller registers; a test calls it to act as a newly learned word.
    std::function<void(const QString&)> learned;
    FakeKeyEvents* keys = nullptr;
    // The defaults grant both permissions, have no model downloaded and no window showing, which
    // is the state the full start order expects.
    bool anotherInstance = false;
    bool accessibility = true;
    bool microphone = true;
    bool downloaded = false;
    bool windowsVisible = false;
};

using Steps = std::vector<std::string>;

class AppControllerTest : public ::testing::Test {
protected:
    // Connects the services to the fake key events before any test calls start(), because
    // startFlowBar reads them.
    AppControllerTest() { services.keys = &platform.keys; }

    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    // Bound to the monitor, so storing a shortcut also hands it to the monitor.
    AppSettings settings{env.settings, &monitor};
    RecordingServices services;
    AppController app{settings, monitor, services, env.settings};
};

TEST_F(AppControllerTest, StartsEveryServiceInOrder)
{
    ASSERT_TRUE(app.start());
    EXPECT_EQ(services.steps, (Steps{
                                  "migration",
                                  "restore left ducked audio",
                                  "policy accessory",
                                  "permissions",
                                  "dictation",
                                  "flow bar, hotkeys running",
                                  "prune",
                                  "sync",
                                  "meeting detector",
                                  "update announcement",
                                  "update checks",
                                  "onboarding",
                              }));
    // After a full start the dictation controller exists, the monitor holds the settings'
    // shortcuts, and no retry runs, because the fake key events started on the first attempt.
    ASSERT_NE(app.dictation(), nullptr);
    EXPECT_EQ(monitor.bindings(), settings.shortcuts()) << "the controller was attached";
    EXPECT_FALSE(app.isRetryingHotkeys());
}

TEST_F(AppControllerTest, LearnedWordsAreAnnouncedByTheController)
{
    app.start();
    ASSERT_TRUE(services.learned);
    // Calling the installed handler stands in for the dictation side learning a word; the
    // controller turns it into a message.
    services.learned(QStringLiteral("Kubernetes"));
    EXPECT_EQ(app.dictation()->message(), QStringLiteral("Added “Kubernetes” to your dictionary"));
}

TEST_F(AppControllerTest, AsATestHostNothingStarts)
{
    // Set only around launched() and removed at once, so the variable cannot leak into later tests
    // in the same process.
    qputenv(AppController::kTestHostVariable, "1");
    app.launched();
    qunsetenv(AppController::kTestHostVariable);
    EXPECT_TRUE(services.steps.empty());
    EXPECT_EQ(app.dictation(), nullptr);
    // Zero start attempts shows that launched() did not reach the hotkey monitor either.
    EXPECT_EQ(platform.keys.startAttempts, 0);
}

TEST_F(AppControllerTest, AnotherInstanceStopsTheStart)
{
    services.anotherInstance = true;
    EXPECT_FALSE(app.start());
    EXPECT_EQ(services.steps, Steps{"migration"});
}

TEST_F(AppControllerTest, HotkeysAreRetriedEveryTwoSecondsUntilTheyStart)
{
    // Both obstacles at once: starting fails, and accessibility is missing, so at first the
    // retries must not even try to start.
    platform.keys.failStart = true;
    services.accessibility = false;
    app.start();
    EXPECT_TRUE(app.isRetryingHotkeys());
    EXPECT_EQ(platform.keys.startAttempts, 1);
    services.steps.clear();
    // Four seconds are two retry ticks; each refreshes permissions, but the start is not tried
    // while accessibility is still missing.
    env.scheduler.advance(4);
    EXPECT_EQ(services.steps, (Steps{"permissions", "permissions"}));
    EXPECT_EQ(platform.keys.startAttempts, 1) << "no attempt while the permission is missing";
    services.accessibility = true;
    // With the permission back, the next tick tries again (attempt 2), fails, and keeps retrying.
    env.scheduler.advance(2);
    EXPECT_EQ(platform.keys.startAttempts, 2);
    EXPECT_TRUE(app.isRetryingHotkeys());
    platform.keys.failStart = false;
    // Attempt 3 succeeds and the retrying stops; ten more seconds bring no attempt, so the timer
    // is gone.
    env.scheduler.advance(2);
    EXPECT_EQ(platform.keys.startAttempts, 3);
    EXPECT_FALSE(app.isRetryingHotkeys());
    env.scheduler.advance(10);
    EXPECT_EQ(platform.keys.startAttempts, 3);
}

TEST_F(AppControllerTest, HistoryIsPrunedAtStartAndEverySixHours)
{
    app.start();
    services.steps.clear();
    // Six hours are 21600 s, so one second short of that nothing runs; the next second and a
    // further 21600 s reach the first and second periodic prunes.
    env.scheduler.advance(21599);
    EXPECT_TRUE(services.steps.empty());
    env.scheduler.advance(1 + 21600);
    EXPECT_EQ(services.steps, (Steps{"prune", "prune"}));
}

TEST_F(AppControllerTest, SpeechModelAndOnboardingFollowTheirConditions)
{
    // Each row holds the inputs (onboarding done, model downloaded, microphone, accessibility) and
    // then whether the model is prepared and whether onboarding is shown.
    struct Case {
        bool onboarded, downloaded, microphone, accessibility;
        bool prepares, guides;
    };
    // Read from the rows: the model is prepared when onboarding is done or the model is already
    // downloaded, and onboarding shows unless it was completed and both permissions are granted.
    const Case cases[] = {
        {false, false, true, true, false, true},
        {false, true, true, true, true, true},
        {true, false, true, true, true, false},
        {true, false, false, true, true, true},
        {true, false, true, false, true, true},
    };
    for (const Case& c : cases) {
        // Fresh services and a fresh controller for each row keep the steps apart; the settings
        // are shared, so each row sets the onboarding flag again.
        RecordingServices s;
        s.keys = &platform.keys;
        s.downloaded = c.downloaded;
        s.microphone = c.microphone;
        s.accessibility = c.accessibility;
        settings.setHasCompletedOnboarding(c.onboarded);
        AppController controller(settings, monitor, s, env.settings);
        controller.start();
        const auto has = [&](const std::string& step) {
            return std::find(s.steps.begin(), s.steps.end(), step) != s.steps.end();
        };
        EXPECT_EQ(has("prepare " + AppSettings::kDefaultSpeechModel.toStdString()), c.prepares);
        EXPECT_EQ(has("onboarding"), c.guides);
    }
}

TEST_F(AppControllerTest, QuitRestoresAudioThenSavesTheMeeting)
{
    app.willTerminate();
    // Audio is restored before the meeting is saved.
    EXPECT_EQ(services.steps, (Steps{"restore audio", "save meeting"}));
}

TEST_F(AppControllerTest, ReopenOpensTheMainWindowOnlyWhenNoneShows)
{
    QStringList opened;
    // The opener is shared by all tests, so its hook is cleared at the end of this test.
    WindowOpener::shared().openAction = [&](const QString& id) { opened << id; };
    services.windowsVisible = true;
    EXPECT_TRUE(app.reopen());
    EXPECT_TRUE(opened.isEmpty());
    // With a window already showing, nothing new opens.
    EXPECT_EQ(services.steps, Steps{"front"}) << "the window that shows comes to the front";
    services.windowsVisible = false;
    EXPECT_TRUE(app.reopen());
    // With no window showing, the "hub" window opens and is still brought to the front.
    EXPECT_EQ(opened, QStringList{"hub"});
    EXPECT_EQ(services.steps, (Steps{"front", "front"}));
    WindowOpener::shared().openAction = nullptr;
}

TEST_F(AppControllerTest, RenameIsAnnouncedOnceToEarlierUsersOnly)
{
    // A stored last-run version marks someone who ran the app before the rename; a fresh
    // installation has none.
    env.settings.set("updates.lastRunVersion", "1.3.0");
    app.start();
    EXPECT_EQ(app.dictation()->message(),
              QStringLiteral("Corvane is now Tavlo — private voice dictation that stays on your computer"));
    // The message still shows at 5.9 s and is gone at 6.0 s, so it lasts six seconds.
    env.scheduler.advance(5.9);
    EXPECT_TRUE(app.dictation()->message().has_value());
    env.scheduler.advance(0.1);
    EXPECT_FALSE(app.dictation()->message().has_value());
    EXPECT_TRUE(env.settings.boolean("brand.tavloAnnounced"));

    QStringList shown;
    // A direct call after the flag is set shows nothing.
    BrandMigration::announceNewName(env.settings, [&](const QString& text, double) { shown << text; });
    EXPECT_TRUE(shown.isEmpty()) << "never again";
}

TEST(BrandMigrationTest, FreshInstallationOnlySetsTheFlag)
{
    ScopedTestEnv env;
    QStringList shown;
    // With no last-run version the announcement is skipped, yet the flag is still set, so a later
    // start never shows it.
    BrandMigration::announceNewName(env.settings, [&](const QString& text, double) { shown << text; });
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(env.settings.boolean("brand.tavloAnnounced"));
}

TEST(SingleInstanceTest, SecondLaunchAsksTheFirstToReopen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance first(dir.path() + "/run");
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    // The first instance owns the socket path and listens on it.
    ASSERT_EQ(first.acquire(), SingleInstance::Outcome::primary);

    SingleInstance second(dir.path() + "/run");
    // The second launch finds the first and forwards a reopen request instead of running.
    EXPECT_EQ(second.acquire(), SingleInstance::Outcome::forwarded);
    // The request arrives asynchronously, so the test waits for the first instance's signal.
    waitUntil([&] { return reopens > 0; });
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(QFile::permissions(dir.path() + "/run") & (QFile::ReadGroup | QFile::ReadOther), 0)
        << "the socket's folder is private";
}

TEST(SingleInstanceTest, AClientThatSendsTooMuchOrNothingIsCutOff)
{
    ScopedTestEnv env;
    QTemporaryDir dir;
    SingleInstance running(dir.path() + "/run");
    int reopens = 0;
    QObject::connect(&running, &SingleInstance::reopenRequested, [&] { ++reopens; });
    ASSERT_EQ(running.acquire(), SingleInstance::Outcome::primary);

    // Two misbehaving clients: one floods bytes and never ends a line, the other never writes.
    QLocalSocket flood;
    QLocalSocket silent;
    for (QLocalSocket* client : {&flood, &silent}) {
        client->connectToServer(running.socketPath());
        ASSERT_TRUE(client->waitForConnected(2000));
    }
    flood.write(QByteArray(1 << 20, 'x'));  // a megabyte, never a line
    const auto settle = [&](QLocalSocket& client) {
        return waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }, 10000);
    };
    // The flood is cut off by its length without any scheduler advance.
    EXPECT_TRUE(settle(flood)) << "cut off after 64 bytes without a line";
    EXPECT_EQ(silent.state(), QLocalSocket::ConnectedState) << "a second to say something";
    // The silence limit runs on the test scheduler, so one advanced second ends the silent client.
    env.scheduler.advance(1.0);
    EXPECT_TRUE(settle(silent)) << "cut off after a second of silence";
    EXPECT_EQ(reopens, 0);
}

TEST(SingleInstanceTest, AKeyBindingPressesAndReleasesAShortcutInTheRunningInstance)
{
    QTemporaryDir dir;
    const QString run = dir.path() + "/run";
    // With no instance holding the path, a binding reports that nothing is running.
    EXPECT_EQ(SingleInstance(run).sendShortcut("pushToTalk", true), SingleInstance::Delivery::notRunning);

    SingleInstance running(run);
    std::vector<std::pair<QString, bool>> received;
    QObject::connect(&running, &SingleInstance::shortcutRequested,
                     [&](const QString& action, bool pressed) { received.emplace_back(action, pressed); });
    ASSERT_EQ(running.acquire(), SingleInstance::Outcome::primary);
    const SingleInstance binding(run);
    // A press and then a release of the same action are each delivered, in order.
    EXPECT_EQ(binding.sendShortcut("pushToTalk", true), SingleInstance::Delivery::delivered);
    EXPECT_EQ(binding.sendShortcut("pushToTalk", false), SingleInstance::Delivery::delivered);
    // Lines that are not a press or release of one word say nothing.
    for (const QByteArray& line : {QByteArray("shortcut hold pushToTalk\n"), QByteArray("shortcut press\n"),
                                  QByteArray("shortcut press a b\n"), QByteArray("reopen please\n")}) {
        QLocalSocket client;
        client.connectToServer(running.socketPath());
        ASSERT_TRUE(client.waitForConnected(2000));
        client.write(line);
        client.waitForBytesWritten(1000);
    }
    waitUntil([&] { return received.size() >= 2; });
    waitUntil([] { return false; }, 200);  // time for a wrongly taken line to show
    const std::vector<std::pair<QString, bool>> expected = {{"pushToTalk", true}, {"pushToTalk", false}};
    EXPECT_EQ(received, expected);
}

TEST(SingleInstanceTest, AfterTheRunningInstanceEndsTheNextLaunchRuns)
{
    QTemporaryDir dir;
    const QString run = dir.path() + "/run";
    {
        // Destroying the earlier instance releases the socket path, so the later one becomes
        // primary instead of forwarding.
        SingleInstance earlier(run);
        ASSERT_EQ(earlier.acquire(), SingleInstance::Outcome::primary);
    }
    SingleInstance later(run);
    EXPECT_EQ(later.acquire(), SingleInstance::Outcome::primary);
}

}  // namespace
