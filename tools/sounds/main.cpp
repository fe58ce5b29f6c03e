// Writes Tavlo's interface sounds as WAV files into a folder, for installing with the
// application: tavlo-make-sounds FOLDER

#include "platform/linux/SoundSynth.h"

#include <QDir>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavlo-make-sounds FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "tavlo-make-sounds: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const QString& name : SoundSynth::names()) {
        QSaveFile file(folder + QLatin1Char('/') + name + QStringLiteral(".wav"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(SoundSynth::wav(SoundSynth::render(name))) < 0 || !file.commit()) {
            std::fprintf(stderr, "tavlo-make-sounds: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
