#include "dictation/LiveTranscriber.h"
#include "dictation/LiveTranscript.h"

#include "base/Clock.h"
#include "dictation/DictationController.h"
#include "dictation/DictationPipeline.h"
#include "dictation/DictationRecorder.h"
#include "dictation/DictationSettings.h"
#include "platform/fake/FakePlatform.h"
#include "speech/SpeechEngine.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Mode = DictationController::Mode;

const QString kModel = QStringLiteral("openai_whisper-base");

class LiveSettings final : public DictationSettings {
public:
    bool playSounds() const override { return false; }
    bool duckAudio() const override { return false; }
    std::optional<QString> microphoneUID() const override { return std::nullopt; }
    QString speechModelID() const override { return kModel; }
    std::optional<QString> languageForEngine() const override { return QStringLiteral("en"); }
    ShortcutMap shortcuts() const override { return Shortcuts::defaults(); }
    bool showLiveWords() const override { return live; }
    bool live = true;
};

// Records in real pace on the injected clock: every second since start() is 16000 samples, each
// carrying its place in the recording (sample i is i + 1), so a fake recogniser can tell which
// part of the recording a pass was given.
class PacedRecorder final : public DictationRecorder {
public:
    bool start(const std::optional<QString>&, QString*) override
    {
        startedAt = Env::clock().monotonic();
        recording = true;
        return true;
    }
    std::vector<float> stop() override
    {
        std::vector<float> all = recordedSince(0);
        recording = false;
        return all;
    }
    std::vector<float> recordedSince(std::size_t offset) const override
    {
        if (!recording)
            return {};
        const auto count = std::size_t((Env::clock().monotonic() - startedAt) * 16000 + 0.5);
        std::vector<float> samples;
        for (std::size_t i = offset; i < count; ++i)
            samples.push_back(float(i + 1));
        return samples;
    }
    void setLevelHandler(std::function<void(float)>) override {}
    bool recording = false;
    double startedAt = 0;
};

// The final pass, as the real pipeline runs it: the whole recording through the speech engine.
class FinalPassPipeline final : public DictationPipeline {
public:
    FinalPassPipeline(SpeechEngine& engine) : engine(engine) {}
    Task<> process(std::uint64_t id, std::vector<float> samples, double, std::optional<QString> language,
                   AppContext) override
    {
        finals << co_await engine.transcribe(std::move(samples), language, {});
        if (controller)
            controller->endProcessing(id);
    }
    Task<> processCommand(std::uint64_t id, std::vector<float> samples, std::optional<QString> language, AppContext,
                          std::optional<QString>) override
    {
        co_await process(id, std::move(samples), 0, language, {});
    }
    SpeechEngine& engine;
    DictationController* controller = nullptr;
    QStringList finals;
};

// "w1 w2 … wN".
QString spokenWords(qsizetype count)
{
    QStringList words;
    for (qsizetype i = 1; i <= count; ++i)
        words << QStringLiteral("w%1").arg(i);
    return words.join(u' ');
}

// The speaker says word k ("wk") in the k-th half second of the recording. A pass recognises
// every word whose half second it holds whole; one its audio starts inside comes out as a
// fragment ("xk"). Audio without places (any sample below 1) counts from the start.
QStringList wordsFor(const std::vector<float>& samples)
{
    const std::size_t first = !samples.empty() && samples.front() >= 1 ? std::size_t(samples.front()) - 1 : 0;
    const std::size_t end = first + samples.size();
    QStringList words;
    for (std::size_t k = first / 8000; (k + 1) * 8000 <= end; ++k)
        words << (k * 8000 < first ? QStringLiteral("x%1") : QStringLiteral("w%1")).arg(k + 1);
    return {words.join(u' ')};
}

class LiveTranscriberTest : public ::testing::Test {
protected:
    LiveTranscriberTest()
    {
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        engine.prepare(kModel);
        while (env.scheduler.pendingCount() > 0)
            env.scheduler.advance(std::max(env.scheduler.nextDue(), 0.0));
        recognizer().textsFor = wordsFor;
        DictationServices services;
        services.recorder = &recorder;
        services.pipeline = &pipeline;
        controller = std::make_unique<DictationController>(settings, services);
        pipeline.controller = controller.get();
        live = std::make_unique<LiveTranscriber>(*controller, recorder, settings,
                                                 LiveTranscriber::enginePass(engine, {}, {}),
                                                 LiveTranscriber::engineWindow(engine));
        live->setMeetingRecording([this] { return meeting; });
        QObject::connect(controller.get(), &DictationController::liveTextChanged,
                         [this] { shown << controller->liveText(); });
    }
    ~LiveTranscriberTest() override
    {
        if (m_oldDataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", m_oldDataHome);
    }

    FakeRecognizer& recognizer() { return *fake.speech.recognizer; }
    double now() const { return env.scheduler.clock().monotonic(); }
    // Advances in small steps, as real time passes.
    void run(double seconds)
    {
        const double until = now() + seconds;
        while (now() + 1e-9 < until)
            env.scheduler.advance(std::min(0.005, until - now()));
    }

    QTemporaryDir dataHome;
    QByteArray m_oldDataHome;
    ScopedTestEnv env;
    FakePlatform fake;
    SpeechEngine engine;
    LiveSettings settings;
    PacedRecorder recorder;
    FinalPassPipeline pipeline{engine};
    bool meeting = false;
    std::unique_ptr<DictationController> controller;
    std::unique_ptr<LiveTranscriber> live;
    QList<LiveText> shown;
};

TEST_F(LiveTranscriberTest, PassesRunOneAtATimeAtAPaceThatLeavesHalfTheMachineFree)
{
    recognizer().delaySeconds = 0.4;
    const double start = now();
    controller->startRecording(Mode::handsFree);
    run(6);
    const auto& calls = recognizer().calls;
    ASSERT_GE(calls.size(), 5);
    EXPECT_NEAR(calls[0].startedAt - start, LiveTranscriber::kFirstPassAfter, 0.01);
    for (qsizetype i = 1; i < calls.size(); ++i) {
        const double took = calls[i - 1].endedAt - calls[i - 1].startedAt;
        // Never two at once, and each rest at least as long as the pass before it.
        EXPECT_GE(calls[i].startedAt - calls[i - 1].endedAt, std::max(LiveTranscriber::kMinimumGap, took) - 0.01) << i;
        EXPECT_EQ(calls[i].options.temperatureFallbackCount, 0);
    }
    EXPECT_EQ(recognizer().waiting, 0);
    // The first words show within a second of the recording's start.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first().tentative, QStringLiteral("w1"));  // the first half second
    EXPECT_TRUE(shown.first().settled.isEmpty());
    // Later passes keep the words the one before agreed on as settled.
    const LiveText last = controller->liveText();
    EXPECT_TRUE(last.settled.startsWith(QStringLiteral("w1 w2 ")));
    EXPECT_FALSE(last.tentative.isEmpty());
    EXPECT_EQ(last.joined(), spokenWords(last.joined().count(u' ') + 1));

    controller->finishRecording();
    run(1);
    EXPECT_TRUE(controller->liveText().isEmpty());
    EXPECT_FALSE(live->isActive());
}

TEST_F(LiveTranscriberTest, ReleaseCancelsTheRunningPassAndTheFinalPassStartsAtOnce)
{
    recognizer().delaySeconds = 3;  // a slow machine: the live pass is still running at release
    controller->startRecording(Mode::handsFree);
    run(1.5);
    ASSERT_EQ(recognizer().calls.size(), 1);
    EXPECT_TRUE(live->passRunning());
    const double released = now();
    controller->finishRecording();
    run(5);
    const auto& calls = recognizer().calls;
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].cancelled);
    EXPECT_FALSE(calls[1].cancelled);
    EXPECT_EQ(calls[1].options.temperatureFallbackCount, 5);  // the final pass decodes as always
    EXPECT_EQ(calls[1].sampleCount, std::size_t(1.5 * 16000));
    // It waited only for the recogniser's next check, never for the rest of the live pass.
    EXPECT_LE(calls[1].startedAt - released, 2 * recognizer().cancelCheckSeconds + 1e-6);
    EXPECT_EQ(pipeline.finals, QStringList{"w1 w2 w3"});
    EXPECT_TRUE(shown.isEmpty());  // the cancelled pass showed nothing
}

TEST_F(LiveTranscriberTest, AnotherTranscriptionTakesTheRecogniserFirstAndLivePassesResumeAfterIt)
{
    recognizer().delaySeconds = 1;
    controller->startRecording(Mode::handsFree);
    run(0.7);
    ASSERT_TRUE(engine.liveRunning());
    // A meeting chunk (computer audio only, which does not stop dictation) is recognised.
    std::optional<QString> chunk;
    [](SpeechEngine& engine, std::optional<QString>& out) -> Task<> {
        out = co_await engine.transcribe(std::vector<float>(16000 * 4, 0.1f), std::nullopt, {});
    }(engine, chunk);
    run(0.1);
    EXPECT_TRUE(recognizer().calls[0].cancelled);
    EXPECT_FALSE(engine.liveRunning());
    run(1.2);
    EXPECT_EQ(chunk, QStringLiteral("w1 w2 w3 w4 w5 w6 w7 w8"));
    run(2);
    EXPECT_GE(recognizer().calls.size(), 3);
    EXPECT_FALSE(shown.isEmpty());
}

TEST_F(LiveTranscriberTest, AMeetingStopsThePassesAndNoneStartWhileItRecords)
{
    recognizer().delaySeconds = 1;
    controller->startRecording(Mode::handsFree);
    run(0.7);
    ASSERT_TRUE(live->passRunning());
    meeting = true;
    live->meetingStateChanged();
    run(0.05);
    EXPECT_TRUE(recognizer().calls[0].cancelled);
    run(4);
    EXPECT_EQ(recognizer().calls.size(), 1);
    controller->finishRecording();
    run(2);

    controller->startRecording(Mode::hold);
    run(3);
    controller->finishRecording();
    run(2);
    ASSERT_EQ(recognizer().calls.size(), 3);  // the two final passes alone
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(LiveTranscriberTest, SettingOffMeansNoPassesAndNothingScheduled)
{
    settings.live = false;
    for (Mode mode : {Mode::handsFree, Mode::command}) {
        controller->startRecording(mode);
        run(4);
        EXPECT_FALSE(live->isActive());
        controller->finishRecording();
        run(1);
    }
    EXPECT_EQ(recognizer().calls.size(), 2);  // the final passes
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(LiveTranscriberTest, CommandModeInstructionsGetLiveWordsTooAndNothingRunsWhenIdle)
{
    controller->startRecording(Mode::command);
    run(1.2);
    EXPECT_FALSE(controller->liveText().isEmpty());
    controller->finishRecording();
    run(1);
    EXPECT_TRUE(controller->liveText().isEmpty());
    const qsizetype calls = recognizer().calls.size();
    run(10);
    EXPECT_EQ(recognizer().calls.size(), calls);
    EXPECT_FALSE(live->isActive());
}

TEST_F(LiveTranscriberTest, ALongRecordingsPassesCoverTheNewestAudioAloneAndNoWordIsLostOrRepeated)
{
    // A recogniser whose pass costs what its audio costs, and one that costs a 30 s window
    // whatever it is given (Whisper), which gets passes over that window.
    const struct {
        double fixedWindow;
        double window;
    } cases[] = {{0, LiveTranscriber::kWindowSeconds}, {30, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixedWindow);
        recognizer().calls.clear();
        recognizer().fixedWindow = c.fixedWindow;
        recognizer().delayPerAudioSecond = 0.05;
        const double seconds = 45;
        const double start = now();
        controller->startRecording(Mode::handsFree);
        // How far the speaker is past the end of the last word shown, at every moment once words show.
        double worstBehind = 0;
        while (now() - start < seconds) {
            run(0.005);
            const LiveText text = controller->liveText();
            if (!text.isEmpty())
                worstBehind = std::max(worstBehind, now() - start - 0.5 * double(text.joined().count(u' ') + 1));
        }
        const LiveText last = controller->liveText();
        const auto& calls = recognizer().calls;
        ASSERT_GE(calls.size(), 10);
        const auto window = std::size_t(c.window * 16000);
        double longest = 0;
        for (const auto& call : calls) {
            EXPECT_LE(call.sampleCount, window);
            longest = std::max(longest, call.endedAt - call.startedAt);
        }
        EXPECT_EQ(calls.last().sampleCount, window);
        EXPECT_LE(longest, 0.05 * c.window + 0.011);
        // Every word once, in order, up to within a pass or two of the speaker.
        const qsizetype words = last.joined().count(u' ') + 1;
        EXPECT_EQ(last.joined(), spokenWords(words));
        EXPECT_GE(words, qsizetype(2 * (seconds - 2 * longest - std::max(LiveTranscriber::kMinimumGap, longest))) - 1);
        EXPECT_TRUE(last.settled.startsWith(QStringLiteral("w1 w2 w3 ")));
        // Behind by at most a pass, the rest after it and the pass that shows the next words, and
        // the half second of the word still being spoken.
        EXPECT_LE(worstBehind, 2 * longest + std::max(LiveTranscriber::kMinimumGap, longest) + 0.5 + 0.05);
        controller->finishRecording();
        run(3);
        EXPECT_EQ(pipeline.finals.last(), spokenWords(qsizetype(2 * seconds)));
    }
}

TEST(LiveTranscript, StitchesEachPassOntoTheWordsBeforeIt)
{
    struct Pass {
        const char* text;
        bool windowMoved;
    };
    const struct {
        const char* name;
        std::vector<Pass> passes;
        LiveText expected;
    } cases[] = {
        // Passes from the start of the recording: settled is what the last two agree on from the start.
        {"first pass", {{"hello there", false}}, {"", "hello there"}},
        {"more words", {{"hello there", false}, {"hello there how", false}}, {"hello there", "how"}},
        {"a word changed", {{"hello their", false}, {"hello there how", false}}, {"hello", "there how"}},
        {"nothing agrees", {{"hi", false}, {"hello", false}}, {"", "hello"}},
        {"a word taken back", {{"hello there how", false}, {"hello there", false}}, {"hello there", ""}},
        {"spaces", {{"a  b", false}, {" a b c ", false}}, {"a b", "c"}},
        // The window moved: the newest pass overlaps the previous pass's tail.
        {"overlap found", {{"a b c d e", false}, {"c d e f", true}}, {"a b c d e", "f"}},
        {"the window's edge cuts a word", {{"a b c d e", false}, {"ello d e f g", true}}, {"a b c d e", "f g"}},
        {"a correction inside the overlap", {{"a b c d e", false}, {"c z e f", true}}, {"a b c", "z e f"}},
        {"case and punctuation", {{"so it was.", false}, {"It was, then", true}}, {"so it was,", "then"}},
        {"repeated words", {{"the cat and the dog", false}, {"and the dog and the", true}},
         {"the cat and the dog", "and the"}},
        {"a window that recognises nothing",
         {{"a b c", false}, {"", true}, {"b c d", true}},
         {"a b c", "d"}},
        {"a pause filled the overlap", {{"a b c", false}, {"d e", true}}, {"a b c", "d e"}},
        {"windows one after another",
         {{"a b c d", false}, {"c d e f", true}, {"x e f g h", true}, {"g h i", true}},
         {"a b c d e f g h", "i"}},
    };
    for (const auto& c : cases) {
        LiveTranscript transcript;
        LiveText shown;
        for (const Pass& pass : c.passes)
            shown = transcript.add(QString::fromUtf8(pass.text), pass.windowMoved);
        EXPECT_EQ(shown, c.expected) << c.name << ": " << shown.settled.toStdString() << " | "
                                     << shown.tentative.toStdString();
        EXPECT_EQ(transcript.line(), shown) << c.name;
    }
}

}  // namespace
