// bench_release_to_text [--runs N] [--live]: how long after the key goes up a dictation's text
// reaches a real GTK 3 entry, with the real application as a new user has it (from an empty home,
// the setup guide's model download from a local hub serving a generated tiny model, the
// accessibility bus on). Run it under the test servers (Xvfb, openbox, a D-Bus session, PulseAudio
// with the virtual microphone):
//
//   bash -c 'source scripts/test-servers; build/bench/dictation/bench_release_to_text --runs 5'
//
// Each run starts a new entry, holds Right Ctrl while the microphone plays the test clip at its
// own pace, lets go, and takes the time from the release (sent through XTest, synchronised) to the
// entry's change, both on the system's monotonic clock. The model is the generated tiny Parakeet
// file, which recognises the clip in a few tens of milliseconds, so nearly all of the figure is
// what happens outside recognition.
// --live turns "Show words as I speak" on.

#include "DictationDesk.h"

#include <QApplication>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double monotonicSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    bool live = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--live"))
            live = true;
        else {
            std::fprintf(stderr, "usage: bench_release_to_text [--runs N] [--live]\n");
            return 2;
        }
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("TAVLO_TEST_MIC_FIFO")) {
        std::fprintf(stderr, "run it under scripts/test-servers (an X server and the virtual microphone)\n");
        return 2;
    }
    DictationDesk desk;
    QString why;
    // The generated tiny Parakeet file (what the hub serves for the Parakeet models): a random
    // Whisper file would decode to its 224-token limit and make recognition most of the figure.
    const QJsonObject settings{{QStringLiteral("dictation.showLiveWords"), live},
                               {QStringLiteral("dictation.speechModel"), QStringLiteral("nvidia_parakeet-tdt-0.6b-v2")}};
    if (!desk.start(settings, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        GtkEntry entry;
        if (!entry.start() || !desk.holdShortcut() || !desk.microphone.playSpeech()) {
            std::fprintf(stderr, "run %d: the entry, the shortcut or the microphone failed\n", run + 1);
            return 1;
        }
        const double released = monotonicSeconds();
        desk.releaseShortcut();
        if (!waitUntil([&] { return entry.changedAt() && !entry.text().isEmpty(); }, 30000)) {
            std::fprintf(stderr, "run %d: no text arrived\n", run + 1);
            return 1;
        }
        seconds.push_back(*entry.changedAt() - released);
        std::printf("run %d: %.3f s  \"%s\"\n", run + 1, seconds.back(), qPrintable(entry.text()));
        std::fflush(stdout);
        // Let the clipboard come back before the next run.
        waitUntil([] { return false; }, 1500);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("release to text, live words %s: median %.3f s, min %.3f s, max %.3f s over %d runs\n",
                live ? "on" : "off", seconds[seconds.size() / 2], seconds.front(), seconds.back(), runs);
    desk.app.quit();
    return 0;
}
