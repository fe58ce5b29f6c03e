/*
 * Runs whole dictations through DictationProcessor with the real controller, SpeechEngine and an
 * in-memory Store on a fake platform, then checks what was typed, copied, saved and said. The
 * fixture points the data directory at a temporary folder, swaps the processor's clean-up and
 * model calls for lambdas that log their inputs and return test-set results, and takes typed text
 * from the pasteboard whenever a paste key goes down. settle() pumps Qt events, due manual-clock
 * timers and thread-pool work until three rounds in a row find nothing to do. Helpers prepare the
 * model and make one-second hands-free recordings; retry, Command Mode and word counting are
 * tested too.
 */
#include "dictation/DictationProcessor.h"

#include "audio/AudioDSP.h"
#include "audio/AudioFileWriter.h"
#include "base/Clock.h"
#include "cleanup/CorrectionLearner.h"
#include "dictation/DictationController.h"
#include "dictation/DictationRecorder.h"
#include "dictation/DictationSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "dictation/LiveTranscriber.h"
#include "dictation/TextInserter.h"
#include "platform/fake/FakePlatform.h"
#include "speech/SpeechEngine.h"
#include "storage/HistoryRetention.h"
#include "storage/Store.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using Mode = DictationController::Mode;
using State = DictationController::State;
using Cleaned = DictationProcessor::Cleaned;
using ModelAnswer = DictationProcessor::ModelAnswer;

const QString kModel = QStringLiteral("openai_whisper-base");

class PipelineSettings final : public DictationSettings {
public:
    // Sounds on and ducking off for every test; only the language and the live-words switch can
    // change.
    bool playSounds() const override { return true; }
    bool duckAudio() const override { return false; }
    std::optional<QString> microphoneUID() const override { return std::nullopt; }
    QString speechModelID() const override { return kModel; }
    std::optional<QString> languageForEngine() const override { return language; }
    ShortcutMap shortcuts() const override { return Shortcuts::defaults(); }
    bool showLiveWords() const override { return live; }
    std::optional<QString> language = QStringLiteral("en");
    bool live = false;
};

// Hands over one second of a steady tone per recording; while recording, what the clock says has
// come so far of it.
class ToneRecorder final : public DictationRecorder {
public:
    // Ignores the device, never fails, and notes the start time so recordedSince can tell how much
    // has been heard.
    bool start(const std::optional<QString>&, QString*) override
    {
        startedAt = Env::clock().monotonic();
        return true;
    }
    // Always exactly one second at 16 kHz, however long the clock ran.
    std::vector<float> stop() override { return std::vector<float>(16000, amplitude); }
    std::vector<float> recordedSince(std::size_t offset) const override
    {
        // Samples heard so far, capped at one second: 0.5 s after start gives 8000, and with
        // offset 6000 that returns 2000; an offset at or past the count returns none.
        const auto count = std::min<std::size_t>(16000, std::size_t((Env::clock().monotonic() - startedAt) * 16000));
        return offset < count ? std::vector<float>(count - offset, amplitude) : std::vector<float>();
    }
    double startedAt = 0;
    void setLevelHandler(std::function<void(float)>) override {}
    float amplitude = 0.05f;
};

class PipelineTest : public ::testing::Test {
protected:
    PipelineTest()
    {
        // qgetenv gives a null array when the variable is unset, which tells the destructor to
        // unset it rather than restore it.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
        store = std::make_unique<Store>(Store::Location::inMemory(dir.path() + QStringLiteral("/Audio")));
        processor = std::make_unique<DictationProcessor>(settings, engine, *store);
        // Logs each raw text and context, can wait cleanupSeconds on the manual clock, and returns
        // cleanupText or else the raw text unchanged; an empty cleanupText yields empty cleaned
        // text.
        processor->cleanup = [this](QString raw, AppContext context, Personalizer) -> Task<Cleaned> {
            cleanedRaw << raw;
            cleanedContexts << context;
            if (cleanupSeconds > 0)
                co_await sleepFor(cleanupSeconds);
            co_return Cleaned{cleanupText.value_or(raw), false, QStringLiteral("Rules")};
        };
        // A non-empty modelError makes the call throw, which is how tests drive the model-failure
        // path.
        processor->askModel = [this](QString system, QString user) -> Task<ModelAnswer> {
            modelCalls << QStringList{system, user};
            if (!modelError.isEmpty())
                throw std::runtime_error(modelError.toStdString());
            co_return ModelAnswer{modelAnswer, QStringLiteral("Local LLM")};
        };
        DictationServices services;
        services.recorder = &recorder;
        services.pipeline = processor.get();
        services.isSilent = [](const std::vector<float>& samples) { return AudioDSP::isSilent(samples); };
        useController(services);
        // Key events are posted, not typed, so typed text is read from the pasteboard as each
        // paste key goes down.
        fake.keys.onPost = [this](const FakeKeyEvents::Posted& key) {
            if (key.keyCode == TextInserter::kKeyV && key.down)
                typed << fake.pasteboard.text();
        };
    }
    ~PipelineTest() override
    {
        // A recording's readings of its target may still be on their way (on the thread pool, or
        // due back on this thread): they end here, while the fakes they read still live.
        for (int round = 0; round < 20; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
        if (m_oldDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldDataHome);
    }

    // Replaces the controller, attaching the processor and the monitor to the new one; messages
    // records each non-empty message as it is shown.
    void useController(const DictationServices& services)
    {
        controller = std::make_unique<DictationController>(settings, services);
        processor->attach(*controller);
        controller->attach(monitor);
        QObject::connect(controller.get(), &DictationController::messageChanged, [this] {
            if (controller->message())
                messages << *controller->message();
        });
    }

    // Runs timers, thread-pool results and queued calls until nothing is left to do.
    void settle()
    {
        // Stops after three idle rounds in a row, with a cap of 100000 iterations so a timer that
        // keeps rescheduling cannot hang the test.
        int idleRounds = 0;
        for (int i = 0; i < 100000 && idleRounds < 3; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (env.scheduler.pendingCount() > 0) {
                // An overdue timer can report a negative due time, so the step is clamped at zero.
                env.scheduler.advance(std::max(env.scheduler.nextDue(), 0.0));
                idleRounds = 0;
            } else if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
                QThreadPool::globalInstance()->waitForDone(50);
                idleRounds = 0;
            } else {
                ++idleRounds;
            }
        }
    }
    void makeModelReady()
    {
        engine.prepare(kModel);
        settle();
        // A fatal assertion inside this helper returns only from the helper, so the calling test
        // goes on after a failure.
        ASSERT_TRUE(engine.status().isReady());
    }
    // A one-second hands-free recording, finished and handed to the pipeline.
    void dictate()
    {
        // Hands-free so one finishRecording call ends the recording without hotkey timing rules.
        controller->startRecording(Mode::handsFree);
        env.scheduler.advance(1);
        controller->finishRecording();
    }
    QString message() const { return controller->message().value_or(QString()); }
    QStringList recognisedSoundsAfterStart() const { return fake.sounds.played; }
    QStringList wavFiles() const
    {
        return QDir(store->audioDirectory()).entryList({QStringLiteral("*.wav")}, QDir::Files);
    }

    // Declared first so it is built before the constructor body reads its path and outlives the
    // store that keeps files in it.
    QTemporaryDir dir;
    QByteArray m_oldDataHome;
    ScopedTestEnv env;
    FakePlatform fake;
    SpeechEngine engine;
    std::unique_ptr<Store> store;
    PipelineSettings settings;
    ToneRecorder recorder;
    HotkeyMonitor monitor;
    std::unique_ptr<DictationProcessor> processor;
    std::unique_ptr<DictationController> controller;

    QStringList cleanedRaw;
    QList<AppContext> cleanedContexts;
    std::optional<QString> cleanupText;
    double cleanupSeconds = 0;
    QList<QStringList> modelCalls;
    QString modelAnswer = QStringLiteral("The answer.");
    QString modelError;
    QStringList typed;
    QStringList messages;
};

TEST_F(PipelineTest, DictationIsTypedSavedAndItsRecordingKept)
{
    makeModelReady();
    // Two pieces with stray spaces; the test expects them joined and trimmed to "Hello world."
    // before clean-up.
    fake.speech.recognizer->texts = {QStringLiteral(" Hello"), QStringLiteral("world. ")};
    dictate();
    settle();
    EXPECT_EQ(cleanedRaw, QStringList{"Hello world."});
    EXPECT_EQ(typed, QStringList{"Hello world."});
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(controller->lastTranscript(), QStringLiteral("Hello world."));
    EXPECT_EQ(controller->lastEngine(), QStringLiteral("Rules"));
    ASSERT_EQ(store->recent().size(), 1);
    const Transcript& saved = store->recent().first();
    EXPECT_EQ(saved.rawText, QStringLiteral("Hello world."));
    EXPECT_EQ(saved.text, QStringLiteral("Hello world."));
    EXPECT_EQ(saved.wordCount, 2);
    EXPECT_EQ(saved.duration, 1.0);
    EXPECT_EQ(saved.language, QStringLiteral("en"));
    EXPECT_EQ(saved.category, QStringLiteral("other"));
    // No context capture is wired, so the saved app name is the controller's default.
    EXPECT_EQ(saved.appName, QStringLiteral("the current app"));
    ASSERT_TRUE(saved.audioFile.has_value());
    EXPECT_EQ(*saved.audioFile, saved.id + QStringLiteral(".wav"));
    EXPECT_EQ(wavFiles(), QStringList{*saved.audioFile});
    // The recording was normalised for recognition, but kept as recorded.
    ASSERT_EQ(fake.speech.recognizer->calls.size(), 1);
    // The language from the settings reaches the recognizer's options.
    EXPECT_EQ(fake.speech.recognizer->calls[0].options.language, QStringLiteral("en"));
}

TEST_F(PipelineTest, TheTypedTextIsTheSameWithLiveWordsOnAndOff)
{
    makeModelReady();
    // The words name how much audio a pass got, so the live passes hear other words than the final.
    fake.speech.recognizer->textsFor = [](const std::vector<float>& samples) {
        return QStringList{QStringLiteral("Heard %1 samples.").arg(samples.size())};
    };
    fake.speech.recognizer->delaySeconds = 0.2;
    LiveTranscriber live(*controller, recorder, settings, LiveTranscriber::enginePass(engine, {}, {}));
    QList<LiveText> shown;
    QObject::connect(controller.get(), &DictationController::liveTextChanged, [&] { shown << controller->liveText(); });
    // The same one-second hands-free dictation twice, first without live words and then with them;
    // 200 steps of 5 ms let live passes run as time goes on.
    for (bool on : {false, true}) {
        settings.live = on;
        controller->startRecording(Mode::handsFree);
        for (int step = 0; step < 200; ++step)
            env.scheduler.advance(0.005);
        controller->finishRecording();
        settle();
    }
    ASSERT_EQ(typed.size(), 2);
    EXPECT_EQ(typed[0], typed[1]);
    EXPECT_EQ(typed[0], QStringLiteral("Heard 16000 samples."));
    EXPECT_EQ(store->recent().size(), 2);
    // Live words were shown in the second dictation alone, and never typed.
    ASSERT_FALSE(shown.isEmpty());
    // 8000 samples is half a second by recordedSince, the audio heard so far when that live pass
    // ran.
    EXPECT_TRUE(shown.first().joined().startsWith(QStringLiteral("Heard 8000 samples")));
    const auto& calls = fake.speech.recognizer->calls;
    ASSERT_GE(calls.size(), 3);
    // The first call is the final pass of the dictation without live words and the last is the
    // final pass with them; equal sample counts and prompt tokens mean live passes did not change
    // what the final pass heard.
    EXPECT_EQ(calls.first().sampleCount, calls.last().sampleCount);
    EXPECT_EQ(calls.first().options.promptTokens, calls.last().options.promptTokens);
}

// The clipboard and the field are read while the user speaks; a copy made meanwhile is read again
// at release, so it is the clipboard that comes back after the paste.
TEST_F(PipelineTest, WhatTheUserCopiesWhileSpeakingIsTheClipboardThatComesBack)
{
    makeModelReady();
    fake.speech.recognizer->texts = {QStringLiteral("Hello world.")};
    fake.pasteboard.userCopies(QStringLiteral("copied before"));
    controller->startRecording(Mode::handsFree);
    // Settling right after the start lets the read made while the user speaks finish.
    settle();
    EXPECT_EQ(fake.pasteboard.clipboardSnapshots, 1) << "read while the user speaks";
    fake.pasteboard.userCopies(QStringLiteral("copied while speaking"));
    env.scheduler.advance(1);
    controller->finishRecording();
    settle();
    EXPECT_EQ(typed, QStringList{"Hello world."});
    EXPECT_EQ(fake.pasteboard.text(), QStringLiteral("copied while speaking"));
    // The copy made during the recording changed the clipboard, so release reads it again and puts
    // it back after the paste.
    EXPECT_EQ(fake.pasteboard.clipboardSnapshots, 2) << "read again after the copy";
    EXPECT_EQ(fake.pasteboard.primarySnapshots, 1) << "PRIMARY did not change";
}

TEST_F(PipelineTest, WaitsForALoadingModel)
{
    // The model is never prepared first, so dictation must wait through the 30 s load.
    fake.speech.loadSeconds = 30;
    dictate();
    // Ten seconds into the load the run is still processing and nothing has been typed.
    env.scheduler.advance(10);
    EXPECT_EQ(controller->state(), State::processing());
    EXPECT_TRUE(typed.isEmpty());
    settle();
    EXPECT_TRUE(engine.status().isReady());
    EXPECT_EQ(typed, QStringList{"hello world"});
    EXPECT_EQ(controller->state(), State::idle());
}

TEST_F(PipelineTest, ADownloadingModelFailsAtOnceWithTheEnginesSentence)
{
    // A slow download step keeps the model downloading; only queued work runs, so the failure must
    // come at once rather than after a wait.
    fake.speech.stepSeconds = 60;
    dictate();
    env.scheduler.runPending();
    EXPECT_EQ(message(), QStringLiteral("The speech model isn't ready yet (Downloading… 0%)."));
    EXPECT_TRUE(fake.sounds.played.contains(QStringLiteral("Funk")));
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_TRUE(store->recent().isEmpty());
}

TEST_F(PipelineTest, NoiseOnlyIsNotCaughtAndNothingIsSaved)
{
    makeModelReady();
    // Each of these outputs must be treated as noise: not cleaned, typed, saved or kept as audio.
    for (const char* heard : {"Thank you.", " THANK YOU ", "[MUSIC] (applause)"}) {
        fake.speech.recognizer->texts = {QString::fromUtf8(heard)};
        dictate();
        settle();
        // QList::value returns an empty string when the list has no last element, so a missing
        // message fails the comparison.
        EXPECT_EQ(messages.value(messages.size() - 1), QStringLiteral("Didn't catch that")) << heard;
        EXPECT_EQ(controller->state(), State::idle());
    }
    EXPECT_TRUE(cleanedRaw.isEmpty());
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_TRUE(store->recent().isEmpty());
    EXPECT_TRUE(wavFiles().isEmpty());
}

TEST_F(PipelineTest, AnOvertakenRunNeitherTypesNorChangesState)
{
    makeModelReady();
    // Clean-up takes 2 s, so advancing 1 s leaves the run inside it when Esc arrives.
    cleanupSeconds = 2;
    dictate();
    env.scheduler.advance(1);  // in the clean-up
    ASSERT_EQ(cleanedRaw.size(), 1);
    EXPECT_TRUE(monitor.onEscape());  // Esc during processing
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(fake.sounds.played.last(), QStringLiteral("Bottle"));
    // A new recording starts before the old run's clean-up returns.
    controller->startRecording(Mode::handsFree);
    settle();
    EXPECT_EQ(controller->state(), State::recording(Mode::handsFree));
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_TRUE(store->recent().isEmpty());
    EXPECT_FALSE(controller->lastTranscript().has_value());
}

TEST_F(PipelineTest, WithoutTypingPermissionTheTextIsCopiedAndStillSaved)
{
    makeModelReady();
    // Without accessibility trust the text is expected on the clipboard with a notice, and still
    // saved.
    fake.accessibility.trusted = false;
    cleanupText = QStringLiteral("Hello there.");
    dictate();
    settle();
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_EQ(fake.pasteboard.text(), QStringLiteral("Hello there."));
    EXPECT_EQ(messages, QStringList{"Copied — grant Accessibility so Tavlo can type for you"});
    EXPECT_EQ(store->recent().size(), 1);
    EXPECT_EQ(controller->state(), State::idle());
}

// The correction learner watches a field only after a paste that was confirmed: a target that
// never asked for the text leaves it on the clipboard, and the field (which here shows the same
// words all the same) is not watched.
TEST_F(PipelineTest, OnlyAConfirmedPasteIsWatchedForCorrections)
{
    makeModelReady();
    cleanupText = QStringLiteral("We use cooper netties now.");
    // The paste now appends the clipboard to the focused field, so the field shows the words
    // whether or not the target asked for them.
    fake.keys.onPost = [this](const FakeKeyEvents::Posted& key) {
        if (key.keyCode == TextInserter::kKeyV && key.down)
            fake.accessibility.focused->text = fake.accessibility.focused->text.value_or(QString()) + fake.pasteboard.text();
    };
    for (const bool targetPastes : {true, false}) {
        SCOPED_TRACE(targetPastes ? "the target asked for the text" : "the target never asked");
        CorrectionLearner::shared().stop();
        fake.accessibility.focused->text = QString();
        // When the target never asks for the paste, the text is expected to stay on the clipboard.
        fake.pasteboard.targetsPaste = targetPastes;
        const qsizetype saved = store->recent().size();
        dictate();
        // Until the run has ended, leaving the learner's first look at the field due.
        for (int i = 0; i < 100000 && (controller->state() != State::idle() || store->recent().size() == saved); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (env.scheduler.pendingCount() > 0)
                env.scheduler.advance(std::max(env.scheduler.nextDue(), 0.0));
            else
                QThreadPool::globalInstance()->waitForDone(50);
        }
        ASSERT_EQ(store->recent().size(), saved + 1);
        // Moves exactly to the learner's first look, which should start watching only after a
        // confirmed paste.
        env.scheduler.advance(CorrectionLearner::kFirstLookDelay);
        EXPECT_EQ(CorrectionLearner::shared().isWatching(), targetPastes);
        EXPECT_EQ(fake.pasteboard.text(), targetPastes ? QString() : QStringLiteral("We use cooper netties now."));
        EXPECT_FALSE(messages.contains(DictationController::kCopiedNotice));
    }
    CorrectionLearner::shared().stop();
}

TEST_F(PipelineTest, KeepAudioAndRetentionDecideWhatIsStored)
{
    makeModelReady();
    struct Case {
        const char* name;
        // An invalid QVariant leaves the key never set.
        QVariant keepAudio;  // invalid: never set
        HistoryRetention retention;
        int rows;
        int files;
    };
    // Only a stored false drops the audio file; a string such as "no" still keeps it, and
    // retention Never stores neither row nor file.
    const Case cases[] = {
        {"never set", QVariant(), HistoryRetention::Forever, 1, 1},
        {"stored true", QVariant(true), HistoryRetention::Forever, 1, 1},
        {"stored string", QVariant(QStringLiteral("no")), HistoryRetention::Forever, 1, 1},
        {"stored false", QVariant(false), HistoryRetention::Forever, 1, 0},
        {"retention never", QVariant(), HistoryRetention::Never, 0, 0},
    };
    for (const Case& c : cases) {
        store->deleteAllHistory();
        env.settings.set(QStringLiteral("privacy.keepAudio"), c.keepAudio);
        HistoryRetentionSetting::set(c.retention);
        dictate();
        settle();
        EXPECT_EQ(store->recent().size(), c.rows) << c.name;
        EXPECT_EQ(wavFiles().size(), c.files) << c.name;
        if (c.rows == 1) {
            EXPECT_EQ(store->recent().first().audioFile.has_value(), c.files == 1) << c.name;
        }
        EXPECT_EQ(typed.size(), 1) << c.name;  // typed whatever is kept
        typed.clear();
    }
}

TEST_F(PipelineTest, ARecordingWhoseRowFailsIsNotLeftBehind)
{
    makeModelReady();
    // The trigger makes every insert into the transcript table fail, so saving the row fails after
    // the text is typed.
    store->database().execute(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON transcript BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    dictate();
    settle();
    EXPECT_EQ(typed.size(), 1);
    EXPECT_TRUE(store->recent().isEmpty());
    // The WAV written for the failed row must be removed too.
    EXPECT_TRUE(wavFiles().isEmpty());
}

TEST_F(PipelineTest, EmptyCleanUpEndsQuietly)
{
    makeModelReady();
    // An empty string, not nullopt, so clean-up returns nothing and the run ends with no typing,
    // row or message.
    cleanupText = QString();
    dictate();
    settle();
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_TRUE(store->recent().isEmpty());
    EXPECT_EQ(messages, QStringList{});
    EXPECT_EQ(controller->state(), State::idle());
}

TEST_F(PipelineTest, RetryWithPrunedAudioRecleansTheRawTextAndKeepsIdentity)
{
    Transcript old;
    old.id = QStringLiteral("0F8B6B2E-3C1D-4E5F-8A9B-0C1D2E3F4A5B");
    old.createdAt = 1'690'000'000.5;
    old.rawText = QStringLiteral("um the raw words");
    old.text = QStringLiteral("old text");
    old.appName = QStringLiteral("Slack");
    old.bundleID = QStringLiteral("slack");
    old.category = QStringLiteral("work");
    old.duration = 2.5;
    old.engine = QStringLiteral("Rules");
    // The file name points at audio that is not on disk, so retry must fall back to cleaning the
    // saved raw text again.
    old.audioFile = old.id + QStringLiteral(".wav");  // pruned: no such file
    ASSERT_TRUE(store->add(old));
    cleanupText = QStringLiteral("The raw words, cleaned again.");

    // await yields an empty optional only if the task did not finish; the inner optional is the
    // retry's result.
    const auto result = await(processor->retry(old), &env.scheduler);
    ASSERT_TRUE(result && result->has_value());
    const Transcript& updated = **result;
    EXPECT_EQ(cleanedRaw, QStringList{"um the raw words"});
    ASSERT_EQ(cleanedContexts.size(), 1);
    // The saved category text is expected to map back to its enum value for clean-up.
    EXPECT_EQ(cleanedContexts[0].category, AppCategory::work);
    EXPECT_EQ(cleanedContexts[0].bundleID, QStringLiteral("slack"));
    EXPECT_EQ(updated.id, old.id);
    EXPECT_EQ(updated.createdAt, old.createdAt);
    EXPECT_EQ(updated.text, QStringLiteral("The raw words, cleaned again."));
    // Five pieces between white space in "The raw words, cleaned again.", the punctuated word
    // included.
    EXPECT_EQ(updated.wordCount, 5);
    EXPECT_EQ(updated.duration, 2.5);
    // A retried text goes to the clipboard, not typed at the cursor.
    EXPECT_EQ(fake.pasteboard.text(), updated.text);
    ASSERT_EQ(store->recent().size(), 1);
    EXPECT_EQ(store->recent().first(), updated);
    EXPECT_TRUE(typed.isEmpty());

    // Nothing left after clean-up: nothing returned, the row unchanged.
    cleanupText = QString();
    const auto nothing = await(processor->retry(updated), &env.scheduler);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());
    EXPECT_EQ(store->recent().first(), updated);
}

TEST_F(PipelineTest, RetryFromAKeptRecordingTranscribesAgain)
{
    makeModelReady();
    Transcript old;
    old.id = QStringLiteral("1F8B6B2E-3C1D-4E5F-8A9B-0C1D2E3F4A5B");
    old.createdAt = 1'690'000'000;
    old.rawText = QStringLiteral("what was heard then");
    old.category = QStringLiteral("no such category");
    old.audioFile = old.id + QStringLiteral(".wav");
    ASSERT_TRUE(store->makeAudioDirectory());
    // One second of steady tone is written where the row expects its audio, so retry transcribes
    // it again.
    AudioFileWriter::writeWAV(std::vector<float>(16000, 0.1f), store->audioDirectory() + u'/' + *old.audioFile);
    ASSERT_TRUE(store->add(old));
    fake.speech.recognizer->texts = {QStringLiteral("what is heard now")};
    // Retry is expected to use the current language setting, not anything stored with the row.
    settings.language = QStringLiteral("de");

    const auto result = await(processor->retry(old), &env.scheduler);
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->rawText, QStringLiteral("what is heard now"));
    // A category with no matching value is expected to fall back to other.
    EXPECT_EQ(cleanedContexts.value(0).category, AppCategory::other);
    ASSERT_EQ(fake.speech.recognizer->calls.size(), 1);
    EXPECT_EQ(fake.speech.recognizer->calls[0].options.language, QStringLiteral("de"));
}

TEST_F(PipelineTest, CommandModeWithASelectionReplacesIt)
{
    makeModelReady();
    fake.speech.recognizer->texts = {QStringLiteral("make it shorter")};
    modelAnswer = QStringLiteral("Short.");
    AppContext context;
    context.appName = QStringLiteral("Mail");
    // Command Mode goes through the controller: the selection is read as the recording starts.
    DictationServices services;
    services.recorder = &recorder;
    services.pipeline = processor.get();
    services.isSilent = [](const std::vector<float>& samples) { return AudioDSP::isSilent(samples); };
    services.selectedText = []() -> Task<std::optional<QString>> { co_return QStringLiteral("A very long text."); };
    services.captureContext = [context]() -> Task<AppContext> { co_return context; };
    // The new services give the controller a selection and a context, which the prompt then names.
    useController(services);
    monitor.onHotkey(HotkeyAction::commandMode, HotkeyPhase::pressed);
    env.scheduler.advance(1);
    monitor.onHotkey(HotkeyAction::commandMode, HotkeyPhase::released);
    settle();

    ASSERT_EQ(modelCalls.size(), 1);
    EXPECT_TRUE(modelCalls[0][0].startsWith(QStringLiteral(
        "You are the editing assistant inside a voice dictation app. The user selected some text in Mail and spoke")));
    // The instruction is expected with its first letter raised and wrapped with the selection in
    // tagged blocks.
    EXPECT_EQ(modelCalls[0][1], QStringLiteral("<selected_text>\nA very long text.\n</selected_text>\n\n<instruction>\n"
                                               "Make it shorter\n</instruction>"));
    EXPECT_EQ(typed, QStringList{"Short."});
    ASSERT_EQ(store->recent().size(), 1);
    const Transcript& saved = store->recent().first();
    EXPECT_EQ(saved.rawText, QStringLiteral("⌘ Make it shorter"));
    EXPECT_EQ(saved.text, QStringLiteral("Short."));
    EXPECT_EQ(saved.engine, QStringLiteral("Command · Local LLM"));
    // Command runs are expected to save no duration, word count, language or audio.
    EXPECT_EQ(saved.duration, 0);
    EXPECT_EQ(saved.wordCount, 0);
    EXPECT_FALSE(saved.language.has_value());
    EXPECT_FALSE(saved.audioFile.has_value());
    EXPECT_EQ(controller->lastTranscript(), QStringLiteral("Short."));
    EXPECT_EQ(controller->state(), State::idle());
}

}  // namespace

namespace {

// One controller serves three Command Mode runs with no selection, each changing what the
// processor does with the instruction.
TEST_F(PipelineTest, CommandModeWithoutASelection)
{
    makeModelReady();
    fake.speech.recognizer->texts = {QStringLiteral("what is c plus plus")};
    DictationServices services;
    services.recorder = &recorder;
    services.pipeline = processor.get();
    services.isSilent = [](const std::vector<float>& samples) { return AudioDSP::isSilent(samples); };
    services.selectedText = []() -> Task<std::optional<QString>> { co_return std::nullopt; };
    useController(services);
    auto command = [this] {
        monitor.onHotkey(HotkeyAction::commandMode, HotkeyPhase::pressed);
        env.scheduler.advance(1);
        monitor.onHotkey(HotkeyAction::commandMode, HotkeyPhase::released);
        settle();
    };

    // A search: the browser opens, nothing is typed, the history says which search.
    processor->noSelectionAction = [](QString instruction) {
        return DictationProcessor::NoSelectionAction{QUrl(QStringLiteral("https://www.google.com/search?q=") + instruction),
                                                     QStringLiteral("Search with Google")};
    };
    command();
    ASSERT_EQ(fake.workspace.opened.size(), 1);
    EXPECT_TRUE(typed.isEmpty());
    EXPECT_TRUE(modelCalls.isEmpty());
    ASSERT_EQ(store->recent().size(), 1);
    EXPECT_EQ(store->recent().first().engine, QStringLiteral("Command · Search with Google"));
    // The saved text is the raw text with its first two characters removed.
    EXPECT_EQ(store->recent().first().text, store->recent().first().rawText.mid(2));

    // Typing an answer: the model is asked the question alone, the answer is typed and saved.
    processor->noSelectionAction = [](QString) {
        return DictationProcessor::NoSelectionAction{std::nullopt, QStringLiteral("Answer with AI and type it at the cursor")};
    };
    modelAnswer = QStringLiteral("A programming language.");
    command();
    // modelCalls held nothing before, since the search run never asked the model, so this is the
    // only call.
    ASSERT_EQ(modelCalls.size(), 1);
    EXPECT_TRUE(modelCalls[0][0].startsWith(QStringLiteral("You answer quick questions asked by voice.")));
    EXPECT_EQ(typed.size(), 1);
    EXPECT_EQ(controller->lastTranscript(), QStringLiteral("A programming language."));
    EXPECT_EQ(store->recent().first().engine, QStringLiteral("Command · Local LLM"));

    // The model fails: its words for five seconds, "Funk", nothing saved.
    modelError = QStringLiteral("No language model is set up.");
    fake.sounds.played.clear();
    command();
    EXPECT_EQ(messages.value(messages.size() - 1), QStringLiteral("No language model is set up."));
    EXPECT_TRUE(fake.sounds.played.contains(QStringLiteral("Funk")));
    // Still two rows: the failed run saves nothing.
    EXPECT_EQ(store->recent().size(), 2);
    EXPECT_EQ(controller->state(), State::idle());
}

TEST(DictationProcessorWords, CountsPiecesBetweenWhiteSpace)
{
    // Empty and blank text count zero, and tabs, newlines and the no-break space all separate
    // words.
    const std::pair<const char*, qint64> cases[] = {{"", 0}, {"  ", 0}, {"one", 1}, {" two  words\n", 2}, {"a\tb\u00a0c", 3}};
    for (const auto& [text, count] : cases)
        EXPECT_EQ(DictationProcessor::wordCount(QString::fromUtf8(text)), count) << text;
}

}  // namespace
