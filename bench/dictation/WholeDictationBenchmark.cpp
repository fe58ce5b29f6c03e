// bench_whole_dictation MODEL [CLIP] [--runs N] [--seconds S] [--live on|off|both] [--tokens-per-second T]
//
// One dictation the way the application runs it, timed from the key's release to the text: the
// dictation controller hands a recorded clip to the pipeline, the real recogniser (our Whisper or
// Parakeet runtime on MODEL, a generated file of either family) transcribes it, the rule clean-up
// (no language model) tidies the text, and the insertion context and text inserter paste it
// through the fake platform's clipboard and keys. The recogniser is wrapped to time its own part,
// so the time spent outside recognition is what is left.
//
// With --live on the clip is recorded at real pace first (the recorder hands out what the clock
// says has been spoken) while the live words run as in the application, and the benchmark
// reports when the first words appeared after speech began and how far the words shown lagged
// behind the speaker. --live off records the same way without them; both (the default) runs each
// in turn, so the release-to-text figures can be set side by side on the same audio.
//
// CLIP defaults to a 5.3 s read sentence of the shared test data; --seconds S instead joins the
// five read sentences (repeated as needed) and cuts them at S seconds. Random Whisper weights
// never end a window and would decode to the token limit and retry at every temperature; for a
// figure near a real model's, --tokens-per-second T (default 3, about a speaker's rate) caps each
// recognition at T tokens per second of audio with no fall-backs. 0 leaves decoding as it is.
// Parakeet's decoding is bounded by its frames and is left alone.

#include "base/SettingsStore.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/DictationController.h"
#include "dictation/DictationProcessor.h"
#include "dictation/DictationRecorder.h"
#include "dictation/DictationSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "dictation/LiveTranscriber.h"
#include "dictation/TextInserter.h"
#include "platform/fake/FakePlatform.h"
#include "speech/SpeechEngine.h"
#include "speech/recognizer/FamilySpeechRecognizer.h"
#include "speech/runtime/WavFile.h"
#include "storage/Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Outside the catalogue, so the file's first bytes tell its family.
const QString kModel = QStringLiteral("bench-model");

class BenchSettings final : public DictationSettings {
public:
    bool playSounds() const override { return true; }
    bool duckAudio() const override { return false; }
    std::optional<QString> microphoneUID() const override { return std::nullopt; }
    QString speechModelID() const override { return kModel; }
    std::optional<QString> languageForEngine() const override { return QStringLiteral("en"); }
    ShortcutMap shortcuts() const override { return Shortcuts::defaults(); }
    bool showLiveWords() const override { return live; }
    bool live = false;
};

QElapsedTimer g_clock;

double now()
{
    return double(g_clock.nsecsElapsed()) * 1e-9;
}

// The process's processor time: on a machine shared with other work it moves far less than the
// wall time does.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Hands over the clip as the recording; while recording, as much of it as has been "spoken" at
// real pace since start().
class ClipRecorder final : public DictationRecorder {
public:
    explicit ClipRecorder(std::vector<float> clip) : m_clip(std::move(clip)) {}
    bool start(const std::optional<QString>&, QString*) override
    {
        m_started = now();
        m_handedOut = 0;
        return true;
    }
    std::vector<float> stop() override { return m_clip; }
    std::vector<float> recordedSince(std::size_t offset) const override
    {
        const std::size_t spoken = std::min(m_clip.size(), std::size_t((now() - m_started) * 16000));
        m_handedOut = std::max(m_handedOut, spoken);
        if (offset >= spoken)
            return {};
        return std::vector<float>(m_clip.begin() + std::ptrdiff_t(offset), m_clip.begin() + std::ptrdiff_t(spoken));
    }
    void setLevelHandler(std::function<void(float)>) override {}
    double started() const { return m_started; }
    // Seconds of the clip handed out so far: where the newest live pass's audio ends.
    double handedOut() const { return double(m_handedOut) / 16000; }

private:
    std::vector<float> m_clip;
    double m_started = 0;
    mutable std::size_t m_handedOut = 0;
};

double g_tokensPerSecond = 3;

// Times each final recognition of the recogniser it wraps (live passes, which carry a cancel
// flag, are not counted), and caps random Whisper weights' decoding (see the top).
class TimedLoaded final : public LoadedRecognizer {
public:
    // How long the last final recognition waited for a live pass still running on the
    // recogniser's thread to notice its cancel flag; 0 when none was running.
    struct LiveWait {
        int liveRunning = 0;
        double finalAsked = -1;  // ≥ 0 while a final recognition waits for a live pass
        double waited = 0;
    };
    TimedLoaded(std::shared_ptr<LoadedRecognizer> inner, std::vector<double>* seconds, LiveWait* wait)
        : m_inner(std::move(inner)), m_seconds(seconds), m_wait(wait)
    {
    }
    const RecognizerTokenizer* tokenizer() const override { return m_inner->tokenizer(); }
    double fixedWindowSeconds() const override { return m_inner->fixedWindowSeconds(); }
    Task<Result> recognize(std::vector<float> samples, DecodingOptions options) override
    {
        if (g_tokensPerSecond > 0) {
            options.sampleLength = std::max(4, int(std::ceil(double(samples.size()) / 16000 * g_tokensPerSecond)));
            options.temperatureFallbackCount = 0;
        }
        const bool live = options.cancelled != nullptr;
        const double start = now();
        LiveWait* wait = m_wait;
        if (live) {
            ++wait->liveRunning;
        } else {
            wait->waited = 0;
            wait->finalAsked = wait->liveRunning > 0 ? start : -1;
        }
        Task<Result> running = m_inner->recognize(std::move(samples), std::move(options));
        Result result = co_await std::move(running);
        if (live) {
            --wait->liveRunning;
            if (wait->finalAsked >= 0) {
                wait->waited = now() - wait->finalAsked;
                wait->finalAsked = -1;
            }
        } else {
            m_seconds->push_back(now() - start);
        }
        co_return result;
    }

private:
    std::shared_ptr<LoadedRecognizer> m_inner;
    std::vector<double>* m_seconds;
    LiveWait* m_wait;
};

// The real recogniser over a model file already on disk: "downloading" finds the file.
class TimedRecognizer final : public SpeechRecognizer {
public:
    explicit TimedRecognizer(QString modelFile) : m_file(std::move(modelFile)) {}
    Task<Download> download(QString, QString, std::function<void(double)>) override { co_return Download{m_file, {}}; }
    Task<Load> load(QString modelID, QString folder) override
    {
        Task<Load> loading = m_family.load(std::move(modelID), std::move(folder));
        Load loaded = co_await std::move(loading);
        if (loaded.recognizer)
            loaded.recognizer = std::make_shared<TimedLoaded>(loaded.recognizer, &recognitions, &liveWait);
        co_return loaded;
    }
    std::vector<double> recognitions;
    TimedLoaded::LiveWait liveWait;

private:
    QString m_file;
    FamilySpeechRecognizer m_family;
};

// When speech begins in the clip: the first 10 ms whose level is above −40 dBFS.
double speechOnset(const std::vector<float>& clip)
{
    for (std::size_t at = 0; at + 160 <= clip.size(); at += 160) {
        double sum = 0;
        for (std::size_t i = at; i < at + 160; ++i)
            sum += double(clip[i]) * double(clip[i]);
        if (std::sqrt(sum / 160) > 0.01)
            return double(at) / 16000;
    }
    return 0;
}

// The five read sentences, one after another (repeated as needed), cut at `seconds`.
std::vector<float> joinedSentences(double seconds)
{
    const char* names[] = {"0870", "0880", "0890", "0920", "0930"};
    std::vector<float> clip;
    const std::size_t want = std::size_t(seconds * 16000);
    while (clip.size() < want)
        for (const char* name : names) {
            const std::vector<float> sentence = runtime::readWav16k(
                std::string(TAVLO_TESTDATA_DIR) + "/audio/pocketsphinx/sense_and_sensibility_01_austen_64kb-" + name + ".wav");
            clip.insert(clip.end(), sentence.begin(), sentence.end());
        }
    clip.resize(want);
    return clip;
}

void runEventsUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer waited;
    waited.start();
    // processEvents() with a time limit never waits for events, so a loop of it keeps a core busy,
    // one the recogniser's threads then lack; this waits, and the tick wakes it to look at `done`.
    QTimer tick;
    tick.start(5);
    while (!done() && waited.elapsed() < qint64(seconds * 1000))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> positional;
    int runs = 5;
    double seconds = 0;
    std::string liveMode = "both";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--live") == 0 && i + 1 < argc)
            liveMode = argv[++i];
        else if (std::strcmp(argv[i], "--tokens-per-second") == 0 && i + 1 < argc)
            g_tokensPerSecond = std::atof(argv[++i]);
        else
            positional.emplace_back(argv[i]);
    }
    if (positional.empty() || (liveMode != "on" && liveMode != "off" && liveMode != "both")) {
        std::fputs("usage: bench_whole_dictation MODEL [CLIP] [--runs N] [--seconds S] [--live on|off|both] "
                   "[--tokens-per-second T]\n",
                   stderr);
        return 2;
    }
    std::string clipPath =
        positional.size() > 1
            ? positional[1]
            : std::string(TAVLO_TESTDATA_DIR) + "/audio/pocketsphinx/sense_and_sensibility_01_austen_64kb-0890.wav";
    std::vector<float> clip;
    try {
        if (seconds > 0 && positional.size() < 2) {
            clip = joinedSentences(seconds);
            clipPath = "the five read sentences joined";
        } else {
            clip = runtime::readWav16k(clipPath);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_whole_dictation: %s\n", e.what());
        return 1;
    }
    g_clock.start();

    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    SettingsStore store;
    SettingsStore::installShared(&store);
    FakePlatform fake;
    TimedRecognizer recognizer(QString::fromStdString(positional[0]));
    Platform platform = fake.platform();
    platform.speech = &recognizer;
    Platform::install(platform);

    SpeechEngine engine;
    engine.prepare(kModel);
    runEventsUntil([&] { return engine.status().isReady() || engine.status().kind() == SpeechEngine::Status::Kind::Failed; }, 120);
    if (!engine.status().isReady()) {
        std::fprintf(stderr, "bench_whole_dictation: the model did not load: %s\n", qPrintable(engine.status().message()));
        return 1;
    }

    CleanupSettings cleanupSettings(store);
    cleanupSettings.setMode(CleanupMode::off);
    CleanupEngine cleanup(&cleanupSettings);
    Store history(Store::Location::inMemory(home.path() + QStringLiteral("/Audio")));
    BenchSettings settings;
    DictationProcessor processor(settings, engine, history);
    processor.cleanup = [&cleanup](QString raw, AppContext context, Personalizer personal) {
        return cleanup.process(std::move(raw), std::move(context), std::move(personal));
    };
    ClipRecorder recorder(clip);
    DictationServices services;
    services.recorder = &recorder;
    services.pipeline = &processor;
    // The controller lets go of the monitor as it goes, so the monitor outlives it.
    HotkeyMonitor monitor;
    DictationController controller(settings, services);
    processor.attach(controller);
    controller.attach(monitor);

    // The live passes, as the application runs them, each noted with the audio it covered.
    struct LivePass {
        double audioEnd;   // seconds into the recording
        double shownAt;    // seconds into the recording; < 0: nothing shown
        double audio;      // seconds of audio the pass was given
        double took;       // seconds the pass took
        double processor;  // the process's processor time meanwhile (the recogniser's threads, mostly)
    };
    std::vector<LivePass> passes;
    const LiveTranscriber::Pass enginePass = LiveTranscriber::enginePass(engine, {}, {});
    LiveTranscriber live(
        controller, recorder, settings,
        [&](std::vector<float> samples, std::shared_ptr<std::atomic<bool>> cancel) -> Task<std::optional<QString>> {
            const double audioEnd = recorder.handedOut();
            const double audio = double(samples.size()) / 16000;
            const double started = now();
            const double startedProcessor = processorSeconds();
            Task<std::optional<QString>> pass = enginePass(std::move(samples), std::move(cancel));
            std::optional<QString> text = co_await std::move(pass);
            passes.push_back({audioEnd, text ? now() - recorder.started() : -1, audio, now() - started,
                              processorSeconds() - startedProcessor});
            co_return text;
        },
        LiveTranscriber::engineWindow(engine));

    double pasted = -1;
    double pastedProcessor = 0;
    QString typed;
    fake.keys.onPost = [&](const FakeKeyEvents::Posted& key) {
        if (key.keyCode == TextInserter::kKeyV && key.down && pasted < 0) {
            pasted = now();
            pastedProcessor = processorSeconds();
            typed = fake.pasteboard.text();
        }
    };

    const double duration = double(clip.size()) / 16000;
    const double onset = speechOnset(clip);
    std::printf("clip: %s (%.2f s, speech from %.2f s), model: %s, tokens per second: %g\n", clipPath.c_str(), duration,
                onset, positional[0].c_str(), g_tokensPerSecond);
    std::vector<bool> modes;
    if (liveMode != "on")
        modes.push_back(false);
    if (liveMode != "off")
        modes.push_back(true);
    std::vector<QString> texts;
    for (const bool withLive : modes) {
        settings.live = withLive;
        std::vector<double> totals, outside, recognitions, processorTimes, firstWords, lags, staleness, passTimes,
            passProcessorTimes;
        double longestAudio = 0;
        for (int r = 0; r < runs; ++r) {
            passes.clear();
            controller.startRecording(DictationController::Mode::handsFree);
            // The clip is spoken at real pace.
            runEventsUntil([] { return false; }, duration);
            pasted = -1;
            const std::size_t before = recognizer.recognitions.size();
            const double released = now();
            const double releasedProcessor = processorSeconds();
            controller.finishRecording();
            runEventsUntil([&] { return pasted >= 0; }, 300);
            if (pasted < 0 || recognizer.recognitions.size() == before) {
                std::fprintf(stderr, "run %d: no text arrived (%s)\n", r + 1, qPrintable(controller.message().value_or(QString())));
                return 1;
            }
            double recognition = 0;
            for (std::size_t i = before; i < recognizer.recognitions.size(); ++i)
                recognition += recognizer.recognitions[i];
            const double total = pasted - released;
            totals.push_back(total);
            outside.push_back(total - recognition);
            recognitions.push_back(recognition);
            processorTimes.push_back(pastedProcessor - releasedProcessor);
            texts.push_back(typed);
            std::printf("live %s, run %d: release to text %.3f s (%.3f s of processor time), final recognition %.3f s, "
                        "outside recognition %.1f ms (%lld characters)",
                        withLive ? "on " : "off", r + 1, total, processorTimes.back(), recognition,
                        (total - recognition) * 1000, static_cast<long long>(typed.size()));
            if (withLive) {
                // Lag: how far behind the speaker the words were when they appeared; staleness: the
                // most the words on screen fell behind before the next words (or the release) came.
                double previousEnd = 0;
                double first = -1;
                double stalest = 0;
                int shown = 0;
                for (const LivePass& pass : passes) {
                    longestAudio = std::max(longestAudio, pass.audio);
                    if (pass.shownAt < 0)
                        continue;
                    passTimes.push_back(pass.took);
                    passProcessorTimes.push_back(pass.processor);
                    ++shown;
                    if (first < 0)
                        first = pass.shownAt - onset;
                    lags.push_back(pass.shownAt - pass.audioEnd);
                    stalest = std::max(stalest, pass.shownAt - std::max(previousEnd, onset));
                    previousEnd = pass.audioEnd;
                }
                // Words that never appeared were behind by the whole speech at the release.
                stalest = shown > 0 ? std::max(stalest, duration - previousEnd) : duration - onset;
                if (first >= 0)
                    firstWords.push_back(first);
                staleness.push_back(stalest);
                if (first >= 0)
                    std::printf("; %d live passes shown of %zu, first words %.2f s after speech began", shown,
                                passes.size(), first);
                else
                    std::printf("; no live words before the release (%zu passes)", passes.size());
                std::printf(", most behind %.2f s; the final pass waited %.0f ms for a live pass to stop", stalest,
                            recognizer.liveWait.waited * 1000);
            }
            std::printf("\n");
            runEventsUntil([&] { return controller.state().kind == DictationController::State::Kind::idle; }, 10);
        }
        std::printf("live %s, median: release to text %.3f s (%.3f s of processor time), final recognition %.3f s, "
                    "outside recognition %.1f ms\n",
                    withLive ? "on " : "off", median(totals), median(processorTimes), median(recognitions),
                    median(outside) * 1000);
        if (withLive && !lags.empty())
            std::printf("live words: shown in %zu of %d runs, first after %.2f s (median of those), lag when shown %.2f s "
                        "median / %.2f s worst, most behind %.2f s median / %.2f s worst\n",
                        firstWords.size(), runs, median(firstWords), median(lags),
                        *std::max_element(lags.begin(), lags.end()), median(staleness),
                        *std::max_element(staleness.begin(), staleness.end()));
        if (withLive && !passTimes.empty())
            std::printf("live passes: over %.2f s of audio at most, %.3f s median / %.3f s longest of wall time, "
                        "%.3f s median / %.3f s most of processor time\n",
                        longestAudio, median(passTimes), *std::max_element(passTimes.begin(), passTimes.end()),
                        median(passProcessorTimes),
                        *std::max_element(passProcessorTimes.begin(), passProcessorTimes.end()));
        else if (withLive)
            std::printf("live words: none shown before the release in any run\n");
    }
    const bool same = std::all_of(texts.begin(), texts.end(), [&](const QString& t) { return t == texts.front(); });
    std::printf("typed text %s in every run\n", same ? "identical" : "DIFFERENT");
    SettingsStore::installShared(nullptr);
    return same ? 0 : 1;
}
