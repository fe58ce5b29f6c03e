// The main window on its Meetings page over a given database, as its own process, so that a
// desktop test can read and drive it through the accessibility bus as a screen reader would. The
// recorder hears a scripted stream and a scripted recogniser (this host is part of the tests).
//
//   meetings_page_host DATABASE                 shows the Meetings page until ended
//   meetings_page_host DATABASE --shots FOLDER  writes meetings-window.png, then ends
//   meetings_page_host DATABASE --record        records a meeting at a second of meeting time
//                                               every 5 ms, printing "saved N" each time the
//                                               meeting is saved with N segments, until killed

#include "../meetings/MeetingRecorderTestSupport.h"

#include "base/ManualScheduler.h"
#include "base/SettingsStore.h"
#include "meetings/MeetingRecorder.h"
#include "storage/Store.h"
#include "ui/HubNavigator.h"
#include "ui/HubWindow.h"
#include "ui/HubWindows.h"
#include "ui/MeetingsPage.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavlo"));
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    const QStringList args = QApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: meetings_page_host DATABASE [--shots FOLDER]\n");
        return 2;
    }
    const bool record = args.size() == 2 && args.at(1) == QLatin1String("--record");
    ManualScheduler fastTime;
    if (record)
        Env::install(&fastTime);
    SettingsStore settingsStore;
    SettingsStore::installShared(&settingsStore);
    Store store(Store::Location{args.at(0), QString()});
    Store::installShared(&store);

    TrackSource microphone(std::vector<float>(16000 * 60, 0.0f));
    TrackSource computer(std::vector<float>(16000 * 60, 0.0f));
    ScriptedSpeech speech;
    MeetingRecorder::Services services;
    services.microphone = &microphone;
    services.computerAudio = &computer;
    services.speech = &speech;
    services.store = &store;
    services.summarise = [](Meeting) -> Task<QString> { co_return QStringLiteral("Title: Quiet call\n## Summary\n- Nothing said"); };
    services.noSoundWarning = QStringLiteral("No sound heard from the computer yet.");
    if (record) {
        // Speech in half-second bursts, every chunk recognised as the next numbered part.
        for (TrackSource* source : {&microphone, &computer}) {
            for (std::size_t i = 0; i < source->track.size(); ++i)
                source->track[i] = (i / 8000) % 2 ? 0.3f * float(i % 16 < 8 ? 1 : -1) : 0.0f;
        }
        speech.answer = [n = 0](const std::vector<float>&) mutable { return QStringLiteral("Part %1.").arg(++n); };
        QObject::connect(&store, &Store::meetingsChanged, [&store] {
            if (!store.meetings().isEmpty())
                std::printf("saved %d\n", int(store.meetings().first().segments().size()));
            std::fflush(stdout);
        });
    }
    MeetingRecorder recorder(services);

    HubNavigator navigator;
    HubWindows windows(navigator);
    MeetingsPage::install(windows, store, recorder, settingsStore);
    windows.open(QStringLiteral("hub"));
    navigator.setSelection(HubSection::meetings);

    int result = 0;
    if (record) {
        recorder.start(std::nullopt, MeetingRecorder::Source::meeting);
        QTimer clock;
        QObject::connect(&clock, &QTimer::timeout, [&fastTime] { fastTime.advance(1.0); });
        clock.start(5);
        result = app.exec();
    } else if (args.size() == 3 && args.at(1) == QLatin1String("--shots")) {
        QDir().mkpath(args.at(2));
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        result = windows.hubWindow()->grab().save(args.at(2) + QStringLiteral("/meetings-window.png")) ? 0 : 1;
    } else {
        result = app.exec();
    }
    Store::installShared(nullptr);
    SettingsStore::installShared(nullptr);
    Env::install(nullptr);
    return result;
}
