// "tavlo update --check" and "tavlo update --install": the updater from the command line, printing
// what it does. Installing replaces the folder this tavlo was installed in and starts nothing; a
// running Tavlo is left to install from its own menu, where it waits for dictation to end.

#include "app/SingleInstance.h"
#include "app/UpdateService.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "platform/linux/SettingsSyncFolder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QStringList>

#include <cstdio>

namespace {

void print(FILE* to, const QString& text)
{
    std::fputs((text + u'\n').toUtf8().constData(), to);
    std::fflush(to);
}

const char* kUsage =
    "Usage: tavlo update --check | --install\n"
    "  --check    look for a newer Tavlo and say what was found\n"
    "  --install  download, verify and install the newer Tavlo, if there is one\n"
    "Exits 0 when up to date or installed, 1 when the check or installation failed.";

Task<> quitWhenDone(Task<> task, bool* done, QEventLoop* loop)
{
    co_await std::move(task);
    *done = true;
    loop->quit();
}

// Runs the event loop until `task` ends, asleep between events (a download can take minutes).
void runToEnd(Task<> task)
{
    bool done = false;
    QEventLoop loop;
    auto runner = quitWhenDone(std::move(task), &done, &loop);
    if (!done)
        loop.exec();
}

QString phaseLine(const UpdateChecker::Phase& phase, int* shownPercent)
{
    using Kind = UpdateChecker::Phase::Kind;
    switch (phase.kind) {
    case Kind::checking: return QStringLiteral("Checking for updates…");
    case Kind::downloading: {
        const int percent = int(phase.fraction * 100);
        if (percent / 10 == *shownPercent / 10 && *shownPercent >= 0)
            return {};
        *shownPercent = percent;
        return QStringLiteral("Downloading… %1%").arg(percent);
    }
    case Kind::verifying: return QStringLiteral("Checking the download…");
    case Kind::installing: return QStringLiteral("Installing…");
    case Kind::idle:
    case Kind::failed: break;
    }
    return {};
}

}  // namespace

int runUpdateCommand(const QStringList& arguments)
{
    const QString mode = arguments.value(0);
    if (arguments.size() == 1 && (mode == u"--help" || mode == u"-h")) {
        print(stdout, QString::fromUtf8(kUsage));
        return 0;
    }
    if (arguments.size() != 1 || (mode != u"--check" && mode != u"--install")) {
        print(stderr, QString::fromUtf8(kUsage));
        return 2;
    }
    const bool installing = mode == u"--install";
    if (installing && SingleInstance().runsElsewhere()) {
        print(stderr, QStringLiteral("Tavlo is running: install the update from its menu (it waits until you're not "
                                     "dictating), or quit Tavlo and run this again."));
        return 1;
    }

    SettingsStore settings(Paths::settingsFile());
    SettingsStore::installShared(&settings);
    QNetworkAccessManager network;
    // The releases folder in the sync folder chosen in Settings, as the application reads it.
    SettingsSyncFolder syncFolder;
    UpdateChecker checker(UpdateService::environment(&network, &syncFolder));
    int shownPercent = -1;
    QString lastLine;
    QObject::connect(&checker, &UpdateChecker::changed, [&] {
        const QString line = phaseLine(checker.phase(), &shownPercent);
        if (!line.isEmpty() && line != lastLine)
            print(stdout, line);
        if (!line.isEmpty())
            lastLine = line;
    });

    runToEnd(checker.check());
    const UpdateChecker::Alert found = checker.interactiveAlert();
    int result = found.warning ? 1 : 0;
    if (!installing || !checker.available()) {
        print(found.warning ? stderr : stdout, found.title + QStringLiteral("\n") + found.text);
    } else if (!checker.canInstall()) {
        print(stdout, found.title + QStringLiteral("\n") + UpdateChecker::packageManagerMessage());
        result = 1;
    } else {
        const QString version = checker.available()->version;
        runToEnd(checker.installAndWait());
        if (checker.phase().kind == UpdateChecker::Phase::Kind::failed) {
            print(stderr, checker.phase().message);
            result = 1;
        } else {
            print(stdout, QStringLiteral("Tavlo ") + version + QStringLiteral(" is installed in ") + UpdateService::installDir()
                              + QStringLiteral(". Start Tavlo to use it."));
        }
    }
    SettingsStore::installShared(nullptr);
    return result;
}
