#include "DesktopApplication.h"

#include "DesktopMeetings.h"
#include "DesktopModelChoice.h"
#include "DesktopPlatform.h"
#include "DesktopServices.h"
#include "DesktopSync.h"
#include "DesktopUpdates.h"
#include "DesktopWayland.h"
#include "MeetingDetection.h"

#include "app/AppController.h"
#include "app/AppInfo.h"
#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "app/SingleInstance.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "cleanup/CorrectionLearner.h"
#include "cleanup/TermStore.h"
#include "dictation/DictationController.h"
#include "dictation/DictationProcessor.h"
#include "dictation/HotkeyMonitor.h"
#include "dictation/LiveTranscriber.h"
#include "dictation/TextInserter.h"
#include "llm/Keychain.h"
#include "meetings/MeetingRecorder.h"
#include "storage/Store.h"
#include "ui/AppIcon.h"
#include "ui/HubNavigator.h"
#include "ui/HubWindows.h"
#include "ui/LibraryPages.h"
#include "ui/OnboardingView.h"
#include "ui/SettingsPages.h"
#include "ui/OnboardingWindow.h"
#include "ui/ScrollAreaAccessible.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM and SIGINT end the application through its event loop, so that quitting runs in
// order (volume restored, a meeting saved) instead of the process just stopping.
int g_signalPipe[2] = {-1, -1};

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void quitOnSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// What the correction learner learns goes into the personal dictionary.
class StoreTermStore final : public TermStore {
public:
    void addLearnedTerm(const QString& term, const QString& heardAs) override
    {
        Store::shared().addTerm(term, heardAs, QStringLiteral("learned"));
    }
};

}  // namespace

bool DesktopApplication::hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int DesktopApplication::run(int argc, char** argv)
{
    if (!hasDisplay()) {
        std::fputs("tavlo: no graphical session found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start Tavlo from your desktop session, or run `tavlo --help` for the command-line subcommands.\n",
                   stderr);
        return 1;
    }
    preferXWaylandPlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavlo"));
    QApplication::setApplicationVersion(AppInfo::version());
    QApplication::setDesktopFileName(QStringLiteral("tavlo"));
    // The application lives in the tray: closing a window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(AppIcon::icon());
    // Sections and buttons name freedesktop icons; a bare session's theme may lack them.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // A screen reader's question about a scroll bar that just hid must not crash the application.
    ScrollAreaAccessible::install();
    quitOnSignals(app);

    SettingsStore settingsStore(Paths::settingsFile());
    SettingsStore::installShared(&settingsStore);

    DesktopPlatform platform;

    SingleInstance instance;
    AppSettings& settings = AppSettings::shared();
    // In a Wayland session the shortcuts come from the desktop portal, and the guide says what works.
    const auto wayland = installWayland(Permissions::shared(), HotkeyMonitor::shared(), settings);
    // A key binding of the desktop's own may press the shortcuts too (`tavlo shortcut`).
    acceptKeyBindings(instance, HotkeyMonitor::shared(), Permissions::shared(), wayland.get());
    HubWindows windows(HubNavigator::shared());
    DesktopMeetings meetings(settings);
    DesktopServices services(settings, instance, platform, windows);
    services.setMeetings(&meetings);
    AppController controller(settings, HotkeyMonitor::shared(), services, settingsStore);
    services.setController(controller);
    windows.installAsOpener();
    OnboardingWindow::shared().onPermissionChange = [&controller] { controller.restartHotkeys(); };
    QObject::connect(&instance, &SingleInstance::reopenRequested, [&controller] { controller.reopen(); });
    // Before the guide can show: it waits for this computer's default model before downloading.
    const auto modelChoice = installModelChoice(settings, settingsStore);
    // Launched as a test host, nothing starts; another instance running (asked to show its
    // window) ends this launch.
    if (!qEnvironmentVariableIsSet(AppController::kTestHostVariable) && !controller.start()) {
        SettingsStore::installShared(nullptr);
        return 0;
    }
    // The keys are read in the background from the start, so the first dictation finds them and no
    // dictation waits for a locked keyring.
    Keychain::refresh();
    // Sync starts when it is switched on and a folder is chosen; the settings page drives it.
    DesktopSync sync;
    LibraryPages::Services library;
    library.dictation = controller.dictation();
    if (DictationProcessor* processor = services.processor())
        library.retry = [processor](Transcript transcript) { return processor->retry(std::move(transcript)); };
    LibraryPages::install(windows, library);
    UpdateService* updates = makeDesktopUpdates(controller.dictation());
    SettingsPages::install(windows, updates);

    StoreTermStore learnedTerms;
    CorrectionLearner::shared().setTermStore(&learnedTerms);
    if (DictationController* dictation = controller.dictation()) {
        services.attach(*dictation);
        CorrectionLearner::shared().onLearned = [dictation](const QString& newWords) {
            dictation->flash(CorrectionLearner::learnedNotice(newWords), 3);
        };
        TextInserter::setNoticeHandler([dictation](const QString& text, double seconds) { dictation->flash(text, seconds); });
    }

    TrayIcon tray;
    tray.setController(controller.dictation());
    meetings.install(windows, tray, controller.dictation());
    // No live words while a meeting records: a meeting starting stops a running pass at once.
    if (MeetingRecorder* recorder = meetings.recorder())
        if (LiveTranscriber* live = services.liveTranscriber())
            QObject::connect(recorder, &MeetingRecorder::changed, live, &LiveTranscriber::meetingStateChanged);
    // Calls are looked for from now on; "Record notes" records the call in meeting mode.
    const auto meetingDetection = startMeetingDetection(meetings.control(), controller.dictation(),
                                                        [&meetings](const QString& app) {
                                                            if (MeetingRecorder* recorder = meetings.recorder())
                                                                recorder->start(app, MeetingRecorder::Source::meeting);
                                                        });
    tray.setUpdateControl(updates);
    updates->setMeetingControl(meetings.control());
    updates->start();
    QObject::connect(&tray, &TrayIcon::setupGuideRequested, [] { OnboardingWindow::shared().show(); });
    QObject::connect(&tray, &TrayIcon::quitRequested, &app, &QApplication::quit);
    QObject::connect(&app, &QApplication::aboutToQuit, [&controller] { controller.willTerminate(); });

    const int result = app.exec();
    CorrectionLearner::shared().stop();
    CorrectionLearner::shared().onLearned = nullptr;
    CorrectionLearner::shared().setTermStore(nullptr);
    tray.setController(nullptr);
    OnboardingWindow::shared().onPermissionChange = nullptr;
    Permissions::shared().stopPolling();
    SettingsStore::installShared(nullptr);
    return result;
}
