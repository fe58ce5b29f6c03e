#pragma once

#include "base/RunNumber.h"
#include "base/Scheduler.h"
#include "base/Task.h"
#include "context/AppContext.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class MeetingPrompt;
struct MicrophoneUser;
struct RunningApp;

// Notices when a call starts and offers to take notes. Every 8 seconds it asks the sound server
// which other applications record from a microphone; when one of them is a meeting application
// (Zoom, Teams, Webex, Slack, Discord, Skype …), or a browser showing a meeting page (Google
// Meet, Teams, Zoom's web client), it shows the prompt naming it. The prompt comes once per call:
// only after every other application has released the microphone may the next call prompt again.
// It closes by itself after 25 seconds. Detection is skipped while the meeting recorder runs and
// while the user dictates (our own recording would make the microphone look busy; the sound
// server already leaves our own streams out of the list).
//
// Applications are named by identity: the macOS bundle identifiers of the tables, and on Linux
// the program's name as the sound server reports it (application.process.binary) or the WM_CLASS
// instance of the window of the same process. Matching ignores case.
//
// The meeting recorder, the dictation controller and the browser context capture live in layers
// above this one; the application hands them in as hooks. Main thread only; timers come from the
// installed scheduler; the setting "meetings.detect" (default on) is read at every check.
class MeetingDetector {
public:
    static constexpr double kCheckInterval = 8.0;
    static constexpr double kPromptLifetime = 25.0;
    static inline const QString kDetectKey = QStringLiteral("meetings.detect");

    struct Hooks {
        // Whether the meeting recorder is idle (no recording, finishing or summary running).
        std::function<bool()> recorderIdle;
        // Whether dictation holds the microphone (recording, not idle or processing).
        std::function<bool()> dictating;
        // Whether an application identity is a web browser (the dictation context's browser set).
        std::function<bool(const QString& bundleID)> isBrowser;
        // The frontmost application's context: its window title and, in a browser, the page
        // address (ContextDetector::capture).
        std::function<Task<AppContext>()> captureContext;
        // Starts the meeting recorder in meeting mode (microphone and the computer's audio) with
        // the application's name.
        std::function<void(const QString& appName)> record;
    };

    MeetingDetector(Hooks hooks, MeetingPrompt& prompt);
    ~MeetingDetector();
    MeetingDetector(const MeetingDetector&) = delete;
    MeetingDetector& operator=(const MeetingDetector&) = delete;

    // (Re)starts the repeating check.
    void start();
    void stop();

    static bool isEnabled();

    // One check, as the timer runs it. The browser part finishes asynchronously.
    void check();
    bool promptedForCurrentCall() const { return m_promptedForCurrentCall; }

    // The meeting application an identity stands for: the apps table, then the background
    // processes that hold the microphone for one (Zoom's "us.zoom.CptHost"), then a companion
    // process named after an app's identity followed by ".". None when it is no meeting app.
    static std::optional<QString> meetingAppName(const QString& identity);
    // The first microphone user that is a meeting app; when nothing records, the first running
    // application whose identity is exactly one of the apps table.
    static std::optional<QString> meetingApp(const QStringList& micUsers, const QStringList& running);
    // Whether a microphone user is a web browser or one of its content processes.
    bool isBrowserProcess(const QString& identity) const;
    // The meeting page shown, from a browser's address and window title: "Google Meet", "Teams",
    // "Zoom" or none.
    static std::optional<QString> meetingPage(const std::optional<QString>& url, const std::optional<QString>& title);

    // The identities of the applications recording now: each user's own (the program) and that
    // of a running application with the same process, in the server's order, without repeats.
    static QStringList identitiesOf(const QList<MicrophoneUser>& users, const QList<RunningApp>& running);

    // The meeting application in use now, or none.
    Task<std::optional<QString>> currentMeetingApp(QStringList micUsers);

private:
    Task<> findAndPrompt(QStringList micUsers, std::uint64_t run, std::weak_ptr<int> alive);
    void showPrompt(const QString& appName);
    void closePrompt();

    Hooks m_hooks;
    MeetingPrompt& m_prompt;
    Timer m_timer;
    Timer m_promptTimer;
    bool m_promptedForCurrentCall = false;
    bool m_searching = false;
    RunNumber m_run;
    // Lets a search that outlives the detector see that it has gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
