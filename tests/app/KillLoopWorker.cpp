// The work the kill loop interrupts: in the home the environment names, it changes settings, saves
// dictations with their recordings the way the dictation pipeline does, and exports the user's
// data, over and over, printing one line after each step so the test can pick its moment.
#include "audio/AudioFileWriter.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/Uuid.h"
#include "storage/ExportFile.h"
#include "storage/Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

void said(const char* step, int round)
{
    std::printf("%s %d\n", step, round);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString exportPath = app.arguments().value(1);
    SettingsStore settings(Paths::settingsFile());
    Store store(Store::Location::user());
    std::vector<float> samples(16000 * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(double(i) * 0.05));

    for (int round = 0;; ++round) {
        settings.set(QStringLiteral("general.playSounds"), round % 2 == 0);
        settings.set(QStringLiteral("dictation.language"), round % 3 == 0 ? QStringLiteral("de") : QStringLiteral("en"));
        settings.set(QStringLiteral("history.retention"), QStringLiteral("forever"));
        said("settings", round);

        Transcript t;
        t.id = Uuid::make();
        t.createdAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
        t.rawText = QStringLiteral("round %1 of the kill loop").arg(round);
        t.text = t.rawText;
        t.appName = QStringLiteral("Kill loop");
        t.category = QStringLiteral("other");
        t.duration = 2;
        t.wordCount = 5;
        t.engine = QStringLiteral("Rules");
        store.makeAudioDirectory();
        const QString name = Store::audioFileName(t.id);
        const QString path = store.audioDirectory() + u'/' + name;
        AudioFileWriter::writeWAV(samples, path);
        said("recording", round);
        t.audioFile = name;
        if (!store.add(t))
            QFile::remove(path);
        said("dictation", round);

        QString error;
        if (!ExportFile::write(exportPath, store.exportJSON(QStringLiteral("kill-loop")), &error)) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
            return 1;
        }
        said("export", round);
    }
}
