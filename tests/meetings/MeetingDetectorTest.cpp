/*
 * Checks MeetingDetector in two ways: its static lookups and its periodic check. The lookups name
 * a meeting app from a process identity, from microphone users and running apps, or from a browser
 * page's address or title. For the periodic check, the fixture wires the detector to a
 * FakePlatform and a RecordingPrompt. Its hooks read the fixture's recorderIdle and dictating
 * flags and append to recorded when the prompt's record action runs. Each tick advances the manual
 * scheduler by one check interval and then drains the thread pool and Qt events, because reading a
 * browser's context runs off the main thread. Between ticks, tests change the fake's microphone
 * users, windows and page addresses.
 */
#include "meetings/MeetingDetector.h"
#include "meetings/MeetingPrompt.h"

#include "TestSupport.h"
#include "dictation/AppCategoryMap.h"
#include "dictation/ContextDetector.h"
#include "platform/fake/FakePlatform.h"

#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// Stands in for the user-facing prompt. It keeps the last record and dismiss callbacks and an open
// flag, and each choose method closes it before running the stored callback. A choose call must
// follow a show, or it invokes an empty std::function.
class RecordingPrompt final : public MeetingPrompt {
public:
    void show(const QString& appName, std::function<void()> record, std::function<void()> dismiss) override
    {
        shown.append(appName);
        m_record = std::move(record);
        m_dismiss = std::move(dismiss);
        m_open = true;
    }
    void close() override { m_open = false; }
    bool isShown() const override { return m_open; }

    void chooseRecord()
    {
        m_open = false;
        m_record();
    }
    void chooseNotNow()
    {
        m_open = false;
        m_dismiss();
    }

    // Never cleared by close, so it counts prompts over the whole test unless a test clears it
    // itself.
    QStringList shown;  // every app a prompt was shown for, in order

private:
    std::function<void()> m_record;
    std::function<void()> m_dismiss;
    bool m_open = false;
};

// Rows cover desktop bundle identities, helper processes under them, plain process names,
// lookalike names sharing a prefix, and the empty string, which matches nothing.
TEST(MeetingAppsTest, IdentitiesAreNamedByTheAppsTableTheirAudioProcessesAndCompanions)
{
    const struct {
        const char* identity;
        std::optional<QString> name;
    } cases[] = {
        {"us.zoom.xos", QStringLiteral("Zoom")},
        {"us.zoom.CptHost", QStringLiteral("Zoom")},
        {"com.apple.avconferenced", QStringLiteral("FaceTime")},
        {"com.microsoft.teams2.helper.renderer", QStringLiteral("Teams")},
        {"zoom", QStringLiteral("Zoom")},
        {"teams-for-linux", QStringLiteral("Teams")},
        {"Discord", QStringLiteral("Discord")},
        {"skypeforlinux", QStringLiteral("Skype")},
        {"CiscoCollabHost", QStringLiteral("Webex")},
        {"slack", QStringLiteral("Slack")},
        {"slackware", std::nullopt},  // a companion is the identity followed by "."
        {"firefox-esr", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingDetector::meetingAppName(QString::fromLatin1(c.identity)), c.name) << c.identity;
}

// A meeting app among the microphone users decides, even when another recorder such as parec also
// holds the microphone. A non-meeting recorder alone yields nothing, even with a meeting app
// running. Running apps are consulted only when the user list is empty.
TEST(MeetingAppsTest, MicrophoneUsersDecideAndRunningAppsOnlyWhenNobodyRecords)
{
    const QStringList zoomRunning{QStringLiteral("org.gnome.Terminal"), QStringLiteral("zoom")};
    EXPECT_EQ(MeetingDetector::meetingApp({QStringLiteral("parec"), QStringLiteral("slack")}, zoomRunning),
              QStringLiteral("Slack"));
    EXPECT_EQ(MeetingDetector::meetingApp({QStringLiteral("parec")}, zoomRunning), std::nullopt);
    EXPECT_EQ(MeetingDetector::meetingApp({}, zoomRunning), QStringLiteral("Zoom"));
    EXPECT_EQ(MeetingDetector::meetingApp({}, {QStringLiteral("us.zoom.xos.helper")}), std::nullopt)
        << "running apps count only by exact identity";
}

// An address alone is enough, and with no address the window title is used. The conferencing
// host's pricing page shows that the host name by itself does not make a meeting.
TEST(MeetingAppsTest, MeetingPagesByAddressOrTitle)
{
    const struct {
        const char* url;
        const char* title;
        std::optional<QString> name;
    } cases[] = {
        {"https://meet.google.com/abc-defg-hij", "", QStringLiteral("Google Meet")},
        {"", "Meet - abc-defg-hij - Google Meet - Mozilla Firefox", QStringLiteral("Google Meet")},
        {"https://teams.microsoft.com/v2/", "", QStringLiteral("Teams")},
        {"https://teams.live.com/meet/123", "", QStringLiteral("Teams")},
        {"https://app.zoom.us/wc/8123/join", "", QStringLiteral("Zoom")},
        {"https://zoom.us/pricing", "Plans & Pricing", std::nullopt},
        {"https://example.org/", "Example", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeetingDetector::meetingPage(QString::fromLatin1(c.url), QString::fromLatin1(c.title)), c.name) << c.url;
}

class MeetingDetectorTest : public ::testing::Test {
protected:
    // The hooks are lambdas over fixture fields, so a test can flip recorderIdle or dictating
    // between ticks. start() arms the periodic check that tick() then drives.
    MeetingDetectorTest()
    {
        MeetingDetector::Hooks hooks;
        hooks.recorderIdle = [this] { return recorderIdle; };
        hooks.dictating = [this] { return dictating; };
        hooks.isBrowser = &AppCategoryMap::isBrowser;
        hooks.captureContext = &ContextDetector::capture;
        hooks.record = [this](const QString& app) { recorded.append(app); };
        detector = std::make_unique<MeetingDetector>(hooks, prompt);
        detector->start();
    }

    // One tick of the 8-second timer, and whatever it started (the browser's context is read in
    // the thread pool) run to its end.
    void tick()
    {
        env.scheduler.advance(MeetingDetector::kCheckInterval);
        // Twenty rounds of waiting on the pool and processing events let work that hops between
        // the pool and the main thread several times finish. Each wait is capped at 2 s of real
        // time.
        for (int i = 0; i < 20; ++i) {
            QThreadPool::globalInstance()->waitForDone(2000);
            QCoreApplication::processEvents();
        }
    }

    void micHeldBy(const QString& program, qint64 pid = 100)
    {
        // The program name fills both name fields, and pid is what ties this user to a window in
        // fake.workspace.running or to a page in fake.accessibility.
        fake.audio.microphoneUsers = {MicrophoneUser{pid, program, program}};
    }

    ScopedTestEnv env;
    FakePlatform fake;
    RecordingPrompt prompt;
    std::unique_ptr<MeetingDetector> detector;
    bool recorderIdle = true;
    bool dictating = false;
    QStringList recorded;
};

// After "not now" the detector stays quiet while the microphone is still held. One tick with no
// microphone user resets promptedForCurrentCall, the next hold prompts again, and choosing record
// passes the app name to the record hook.
TEST_F(MeetingDetectorTest, OnePromptPerCallUntilTheMicrophoneIsReleased)
{
    micHeldBy(QStringLiteral("zoom"));
    tick();
    EXPECT_EQ(prompt.shown, QStringList{QStringLiteral("Zoom")});
    prompt.chooseNotNow();
    tick();
    tick();
    EXPECT_EQ(prompt.shown.size(), 1) << "no second prompt during the same call";

    fake.audio.microphoneUsers.clear();
    tick();
    EXPECT_FALSE(detector->promptedForCurrentCall());
    micHeldBy(QStringLiteral("zoom"));
    tick();
    EXPECT_EQ(prompt.shown.size(), 2) << "the next call prompts again";
    prompt.chooseRecord();
    EXPECT_EQ(recorded, QStringList{QStringLiteral("Zoom")});
}

TEST_F(MeetingDetectorTest, ThePromptClosesItselfAfterTwentyFiveSecondsAndStaysAnswered)
{
    micHeldBy(QStringLiteral("teams-for-linux"));
    tick();
    ASSERT_TRUE(prompt.isShown());
    // Half a second before kPromptLifetime the prompt is still open, and the final half second
    // closes it. The later tick must not prompt again, and nothing is recorded, so the timeout
    // counts as an answer.
    env.scheduler.advance(MeetingDetector::kPromptLifetime - 0.5);
    EXPECT_TRUE(prompt.isShown());
    env.scheduler.advance(0.5);
    EXPECT_FALSE(prompt.isShown());
    tick();
    EXPECT_EQ(prompt.shown.size(), 1);
    EXPECT_TRUE(recorded.isEmpty());
}

TEST_F(MeetingDetectorTest, NothingIsShownWhileDictatingRecordingOrSwitchedOff)
{
    // Each blocking condition gets its own tick while the microphone is held. The prompt appears
    // only after detection is switched back on, which shows that none of the earlier ticks marked
    // the call as prompted.
    micHeldBy(QStringLiteral("zoom"));
    dictating = true;
    tick();
    dictating = false;
    recorderIdle = false;
    tick();
    recorderIdle = true;
    env.settings.set(MeetingDetector::kDetectKey, false);
    tick();
    EXPECT_TRUE(prompt.shown.isEmpty());
    env.settings.set(MeetingDetector::kDetectKey, true);
    tick();
    EXPECT_EQ(prompt.shown, QStringList{QStringLiteral("Zoom")});
}

TEST_F(MeetingDetectorTest, AnElectronAppIsKnownByItsWindow)
{
    // The sound server names the program "electron"; its window, same process, is Teams.
    micHeldBy(QStringLiteral("electron"), 77);
    // The same pid 77 as the microphone user is what links the generic "electron" program to this
    // window's identity.
    fake.workspace.running = {RunningApp{QStringLiteral("teams-for-linux"), QStringLiteral("Teams"), 77}};
    tick();
    EXPECT_EQ(prompt.shown, QStringList{QStringLiteral("Teams")});
}

TEST_F(MeetingDetectorTest, ABrowserOnAMeetingPageIsNamedAndAnotherPageTriesAgainNextCheck)
{
    // The browser is frontmost and holds the microphone. A non-meeting page shows nothing and
    // leaves promptedForCurrentCall false, so the next tick reads the page again and finds the
    // meeting address.
    const RunningApp firefox{QStringLiteral("firefox-esr"), QStringLiteral("Firefox"), 42};
    fake.workspace.running = {firefox};
    fake.workspace.frontmost = firefox;
    micHeldBy(QStringLiteral("firefox-esr"), 42);
    fake.accessibility.pageAddresses[42] = QStringLiteral("https://example.org/podcast");
    fake.accessibility.windowTitles[42] = QStringLiteral("A podcast - Mozilla Firefox");
    tick();
    EXPECT_TRUE(prompt.shown.isEmpty());
    EXPECT_FALSE(detector->promptedForCurrentCall());

    fake.accessibility.pageAddresses[42] = QStringLiteral("https://meet.google.com/abc-defg-hij");
    tick();
    EXPECT_EQ(prompt.shown, QStringList{QStringLiteral("Google Meet")});

    // A recording program that is neither a meeting app nor a browser: no page is looked at.
    prompt.shown.clear();
    // One tick with no microphone user ends the previous call, so the check that follows is for a
    // new call.
    fake.audio.microphoneUsers.clear();
    tick();
    micHeldBy(QStringLiteral("audacity"), 55);
    tick();
    EXPECT_TRUE(prompt.shown.isEmpty());
}

}  // namespace
