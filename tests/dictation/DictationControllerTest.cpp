/*
 * Drives the dictation controller through scripted hotkey presses, releases, Esc and other keys on
 * a manual clock, and checks its state, sounds, pipeline runs and messages. FakeRecorder turns
 * elapsed clock time into samples. FakePipeline logs each run the controller hands it and can be
 * held at a Gate so a test can cancel or overtake a run while it waits. The fixture wires these
 * fakes and logging service lambdas into one controller attached to a HotkeyMonitor. step() and
 * run() replay short text scripts. Each test checks what the controller did after the script.
 */
#include "dictation/DictationController.h"
#include "dictation/DictationPipeline.h"
#include "dictation/DictationRecorder.h"
#include "dictation/DictationSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <string>
#include <vector>

namespace {

using Mode = DictationController::Mode;
using State = DictationController::State;

// Settings whose public fields a test flips before a script runs; the model ID is fixed so the
// context test can check which model was prepared.
class TestSettings final : public DictationSettings {
public:
    bool playSounds() const override { return sounds; }
    bool duckAudio() const override { return duck; }
    std::optional<QString> microphoneUID() const override { return microphone; }
    QString speechModelID() const override { return QStringLiteral("test-model"); }
    std::optional<QString> languageForEngine() const override { return language; }
    ShortcutMap shortcuts() const override { return Shortcuts::defaults(); }

    bool sounds = true;
    bool duck = false;
    std::optional<QString> microphone;
    std::optional<QString> language = QStringLiteral("en");
};

// A microphone that records one sample per 1/16000 s of the manual clock, at a level the test sets.
class FakeRecorder final : public DictationRecorder {
public:
    // Fails only while failure holds text, copying it into error; the refusal case "recorder
    // fails" relies on this, so error must be non-null whenever failure is set.
    bool start(const std::optional<QString>& deviceID, QString* error) override
    {
        if (!failure.isEmpty()) {
            *error = failure;
            return false;
        }
        device = deviceID;
        recording = true;
        startedAt = Env::clock().monotonic();
        return true;
    }
    std::vector<float> stop() override
    {
        // Stopping an idle recorder yields no samples rather than a length worked out from a stale
        // startedAt.
        if (!recording)
            return {};
        recording = false;
        // One sample per 1/16000 s of manual-clock time, rounded to nearest so float drift does
        // not drop a sample: a 1.5 s recording gives 24000 samples, and 2.5 s gives 40000.
        const auto count = std::size_t((Env::clock().monotonic() - startedAt) * 16000 + 0.5);
        // Every sample equals amplitude, so amplitude 0 makes the fixture's isSilent test true and
        // the recording counts as silent.
        return std::vector<float>(count, amplitude);
    }
    void setLevelHandler(std::function<void(float)> handler) override { level = std::move(handler); }

    QString failure;
    bool recording = false;
    float amplitude = 0.1f;
    double startedAt = 0;
    std::optional<QString> device;
    // Holds the handler the controller installs; the level test calls it directly, so it must be
    // set once the controller is built.
    std::function<void(float)> level;
};

// A gate a test opens to let a suspended coroutine go on.
struct Gate {
    // Once released the gate stays open, so later awaits pass straight through without suspending.
    bool open = false;
    std::vector<std::coroutine_handle<>> waiting;
    void release()
    {
        // open is set before resuming so a coroutine that awaits this gate again after it resumes
        // does not suspend a second time.
        open = true;
        // The list is swapped out before resuming, so no handle is resumed twice and a handle
        // added during a resume does not change the vector being walked.
        for (auto handle : std::exchange(waiting, {}))
            handle.resume();
    }
    struct Awaiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{this}; }
};

// The pipeline as the controller sees it: it records each run, waits at the gate when the test
// closes it, and then "types" the text only if its run is still current.
class FakePipeline final : public DictationPipeline {
public:
    // Logs the run first so a test can see it while the run is still held at the gate; duration is
    // the value the controller passes in.
    Task<> process(std::uint64_t id, std::vector<float> samples, double duration, std::optional<QString> language,
                   AppContext context) override
    {
        runs.push_back({id, samples.size(), duration, language, context, std::nullopt, false});
        co_await finish(id);
    }
    Task<> processCommand(std::uint64_t id, std::vector<float> samples, std::optional<QString> language,
                          AppContext context, std::optional<QString> selection) override
    {
        // Command runs get no duration from the controller, so it is derived from the sample count
        // at 16 kHz: 24000 samples give 1.5 s.
        runs.push_back({id, samples.size(), double(samples.size()) / 16000, language, context, selection, true});
        co_await finish(id);
    }
    // Shared tail of both run kinds: when holding was true at the start, it suspends until the
    // test releases the gate. A run the controller no longer calls current (after Esc or cancel)
    // returns without typing or ending processing. Otherwise it logs the ID, stores "Hello." as
    // the last transcript for the paste test, and ends processing.
    Task<> finish(std::uint64_t id)
    {
        if (holding)
            co_await gate.wait();
        if (!controller->isCurrentRun(id))
            co_return;
        typed.push_back(id);
        controller->setLastTranscript(QStringLiteral("Hello."), QStringLiteral("rules"));
        controller->endProcessing(id);
    }

    struct Run {
        std::uint64_t id;
        std::size_t samples;
        double duration;
        std::optional<QString> language;
        AppContext context;
        std::optional<QString> selection;
        bool command;
    };
    // Must be set before any run reaches finish, since finish dereferences it.
    DictationController* controller = nullptr;
    // Read only when finish begins, so setting it after a run has passed that point changes
    // nothing for that run.
    bool holding = false;
    Gate gate;
    std::vector<Run> runs;
    // IDs of runs that reached the end of finish while still current.
    std::vector<std::uint64_t> typed;
};

class DictationControllerTest : public ::testing::Test {
public:
    // Builds the controller over logging fakes. pipeline.controller is set before anything can
    // start a run, and the monitor is attached last so hotkeys reach a complete controller.
    DictationControllerTest()
    {
        platform.audio.recordingAllowed = true;
        DictationServices services;
        services.recorder = &recorder;
        services.pipeline = &pipeline;
        // Captures this, so the flag is read at each call and a test can change it between
        // scripts.
        services.meetingBlocksDictation = [this] { return meetingRecording; };
        // Silent only when every sample is exactly zero, which also makes an empty recording
        // silent.
        services.isSilent = [](const std::vector<float>& samples) {
            for (float s : samples)
                if (s != 0)
                    return false;
            return true;
        };
        // std::to_string formats a float with six decimals, so a volume of 0.25 is logged as "duck
        // 0.250000".
        services.duckOtherAudio = [this](float volume) { audioLog.push_back("duck " + std::to_string(volume)); };
        services.restoreOtherAudio = [this] { audioLog.push_back("restore"); };
        // While contextHeld was true at call time, the capture suspends on contextGate and
        // completes only when the test releases it.
        services.captureContext = [this]() -> Task<AppContext> {
            if (contextHeld)
                co_await contextGate.wait();
            AppContext context;
            context.bundleID = QStringLiteral("org.gnome.TextEditor");
            context.appName = QStringLiteral("Text Editor");
            co_return context;
        };
        services.rememberApp = [this](const AppContext& context) { remembered.push_back(context.bundleID); };
        services.selectedText = []() -> Task<std::optional<QString>> { co_return QStringLiteral("selected words"); };
        services.prepareSpeechModel = [this](const QString& model) { prepared.push_back(model); };
        services.typeText = [this](QString text) -> Task<bool> {
            pasted.push_back(text);
            // mayType is the result the controller sees, so false stands for a paste that could
            // not be typed.
            co_return mayType;
        };
        controller = std::make_unique<DictationController>(settings, services);
        pipeline.controller = controller.get();
        controller->attach(monitor);
    }

    // One step of a script: "+ptt" / "-ptt" (and cmd, hf, paste), "esc", "key", or "wait <seconds>".
    void step(const std::string& s)
    {
        // "wait X" advances the manual clock by X seconds, so timers that fall due in that span
        // fire.
        if (s.rfind("wait ", 0) == 0) {
            env.scheduler.advance(std::stod(s.substr(5)));
            return;
        }
        // Records whether the monitor swallowed Esc, so tests can tell a passed-through key from a
        // consumed one.
        if (s == "esc") {
            escapeSwallowed = monitor.onEscape();
            return;
        }
        if (s == "key") {
            monitor.onOtherKeyWhileHeld();
            return;
        }
        // Any step not matched above must start with '+' or '-', and anything other than '+'
        // counts as a release.
        const HotkeyPhase phase = s[0] == '+' ? HotkeyPhase::pressed : HotkeyPhase::released;
        const std::string name = s.substr(1);
        // Names other than ptt, cmd and hf all map to paste-last, so "+paste" and any misspelled
        // name press that action.
        const HotkeyAction action = name == "ptt" ? HotkeyAction::pushToTalk
            : name == "cmd"                       ? HotkeyAction::commandMode
            : name == "hf"                        ? HotkeyAction::handsFree
                                                  : HotkeyAction::pasteLast;
        monitor.onHotkey(action, phase);
        // Hotkey steps run work queued by the press or release at once, without moving the clock;
        // Esc and other-key steps do not.
        env.scheduler.runPending();
    }
    void run(const std::vector<std::string>& script)
    {
        for (const std::string& s : script)
            step(s);
    }
    std::vector<std::string> sounds() const
    {
        std::vector<std::string> names;
        for (const QString& name : platform.sounds.played)
            names.push_back(name.toStdString());
        return names;
    }
    // An empty string stands for no message, so a test cannot tell an empty message from none.
    std::string message() const { return controller->message().value_or(QString()).toStdString(); }

    // Declared first so it is built before the fakes and destroyed after them; members are
    // destroyed in reverse order, so the controller goes before the fakes it points to.
    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    TestSettings settings;
    FakeRecorder recorder;
    FakePipeline pipeline;
    std::unique_ptr<DictationController> controller;
    bool meetingRecording = false;
    bool contextHeld = false;
    Gate contextGate;
    bool escapeSwallowed = false;
    std::vector<std::string> audioLog;
    std::vector<QString> remembered;
    std::vector<QString> prepared;
    std::vector<QString> pasted;
    bool mayType = true;
};

using Sounds = std::vector<std::string>;

// One scripted case: the script to replay, then the expected final state, the sounds in the order
// played, and how many pipeline runs started.
struct TransitionCase {
    const char* name;
    std::vector<std::string> script;
    State state;
    Sounds sounds;
    std::size_t runs;
};

TEST_F(DictationControllerTest, TransitionTable)
{
    const TransitionCase cases[] = {
        {"hold 1 s dictates", {"+ptt", "wait 1", "-ptt"}, State::idle(), {"Tink", "Pop"}, 1},
        {"tap is pending for 0.4 s", {"+ptt", "wait 0.2", "-ptt", "wait 0.39"}, State::recording(Mode::pendingTap),
         {"Tink"}, 0},
        {"lone tap ends silently", {"+ptt", "wait 0.2", "-ptt", "wait 0.4"}, State::idle(), {"Tink"}, 0},
        {"tap then press latches hands-free", {"+ptt", "wait 0.2", "-ptt", "wait 0.3", "+ptt", "wait 1", "-ptt"},
         State::recording(Mode::handsFree), {"Tink", "Morse"}, 0},
        {"third press finishes hands-free",
         {"+ptt", "wait 0.2", "-ptt", "wait 0.3", "+ptt", "wait 1", "-ptt", "wait 1", "+ptt", "-ptt"}, State::idle(),
         {"Tink", "Morse", "Pop"}, 1},
        {"other key within 0.6 s drops it", {"+ptt", "wait 0.5", "key"}, State::idle(), {"Tink"}, 0},
        {"other key after 0.6 s does not", {"+ptt", "wait 0.7", "key"}, State::recording(Mode::hold), {"Tink"}, 0},
        {"other key during hands-free does not", {"+hf", "wait 0.1", "key"}, State::recording(Mode::handsFree),
         {"Tink"}, 0},
        {"esc while recording cancels aloud", {"+ptt", "wait 1", "esc"}, State::idle(), {"Tink", "Bottle"}, 0},
        {"hands-free key starts and finishes", {"+hf", "-hf", "wait 2", "+hf"}, State::idle(), {"Tink", "Pop"}, 1},
        {"hands-free from the key stopped by push-to-talk", {"+hf", "wait 2", "+ptt", "-ptt"}, State::idle(),
         {"Tink", "Pop"}, 1},
        {"command mode after push-to-talk false start",
         {"+ptt", "wait 0.1", "+cmd", "-ptt", "wait 1"}, State::recording(Mode::command), {"Tink", "Tink"}, 0},
        {"command mode released finishes", {"+cmd", "wait 1", "-cmd"}, State::idle(), {"Tink", "Pop"}, 1},
        {"command mode late in a hold is ignored", {"+ptt", "wait 0.7", "+cmd"}, State::recording(Mode::hold),
         {"Tink"}, 0},
        {"too short hands-free ends silently", {"+hf", "wait 0.25", "+hf"}, State::idle(), {"Tink"}, 0},
        {"release without press does nothing", {"-ptt", "-cmd", "+paste"}, State::idle(), {}, 0},
    };
    // The cases share one fixture, so each one first cancels quietly and waits 10 s, which lets
    // any leftover tap window, duck delay or message timer expire before the logs are cleared.
    for (const TransitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        controller->cancel(true);
        env.scheduler.advance(10);
        platform.sounds.played.clear();
        pipeline.runs.clear();
        run(c.script);
        EXPECT_EQ(controller->state(), c.state);
        EXPECT_EQ(sounds(), c.sounds);
        EXPECT_EQ(pipeline.runs.size(), c.runs);
    }
}

// First press at 0, release at 0.2, second press at 0.5 latches hands-free, and the third press at
// 2.5 finishes, so an expected duration of 2.5 s means the audio from the first tap is kept.
TEST_F(DictationControllerTest, DoubleTapRecordingKeepsTheAudioFromTheFirstTap)
{
    run({"+ptt", "wait 0.2", "-ptt", "wait 0.3", "+ptt", "-ptt", "wait 2", "+ptt", "-ptt"});
    ASSERT_EQ(pipeline.runs.size(), 1u);
    EXPECT_NEAR(pipeline.runs[0].duration, 2.5, 1e-9);
    EXPECT_EQ(pipeline.runs[0].language, QStringLiteral("en"));
    EXPECT_EQ(controller->state(), State::idle());
}

// Esc is expected to be claimed from the platform only while the controller is busy, and released
// again once Esc cancels the recording.
TEST_F(DictationControllerTest, EscWhenIdlePassesTheKey)
{
    run({"esc"});
    EXPECT_FALSE(escapeSwallowed);
    EXPECT_TRUE(sounds().empty());
    EXPECT_FALSE(platform.keys.escapeClaimed);
    run({"+ptt"});
    EXPECT_TRUE(platform.keys.escapeClaimed) << "a grabbing backend takes Esc only while busy";
    run({"esc"});
    EXPECT_TRUE(escapeSwallowed);
    EXPECT_FALSE(platform.keys.escapeClaimed);
}

// The run is held at the gate, so Esc lands while processing; after the gate opens the overtaken
// run must type nothing and leave the state idle.
TEST_F(DictationControllerTest, EscWhileProcessingRaisesTheRunAndTypesNothing)
{
    pipeline.holding = true;
    run({"+ptt", "wait 1", "-ptt"});
    ASSERT_EQ(pipeline.runs.size(), 1u);
    EXPECT_EQ(controller->state(), State::processing());
    const std::uint64_t id = pipeline.runs[0].id;
    run({"esc"});
    EXPECT_TRUE(escapeSwallowed);
    EXPECT_FALSE(controller->isCurrentRun(id));
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(sounds(), (Sounds{"Tink", "Pop", "Bottle"}));
    pipeline.gate.release();
    EXPECT_TRUE(pipeline.typed.empty());
    EXPECT_EQ(controller->state(), State::idle());
}

// With the context capture held, release leaves the controller processing with no run started; Esc
// before the capture ends must keep the pipeline from ever starting.
TEST_F(DictationControllerTest, EscBeforeTheContextArrivesNeverStartsThePipeline)
{
    contextHeld = true;
    run({"+ptt", "wait 1", "-ptt"});
    EXPECT_EQ(controller->state(), State::processing());
    EXPECT_TRUE(pipeline.runs.empty()) << "the run waits for the context capture";
    run({"esc"});
    contextGate.release();
    EXPECT_TRUE(pipeline.runs.empty());
    EXPECT_EQ(controller->state(), State::idle());
}

TEST_F(DictationControllerTest, ContextIsCapturedAndHandedToThePipeline)
{
    run({"+ptt"});
    EXPECT_EQ(controller->context().bundleID, "org.gnome.TextEditor");
    run({"wait 1", "-ptt"});
    ASSERT_EQ(pipeline.runs.size(), 1u);
    EXPECT_EQ(pipeline.runs[0].context.appName, "Text Editor");
    EXPECT_EQ(remembered, std::vector<QString>{QStringLiteral("org.gnome.TextEditor")});
    EXPECT_EQ(prepared, std::vector<QString>{QStringLiteral("test-model")});
}

// The first held capture belongs to a recording cancelled by Esc; after it, the later captures are
// expected to decide which context ends up applied.
TEST_F(DictationControllerTest, LateContextFromAnEarlierRecordingIsNotApplied)
{
    contextHeld = true;
    run({"+ptt", "wait 0.5", "esc"});
    contextHeld = false;
    run({"+ptt"});
    EXPECT_EQ(controller->context().bundleID, "org.gnome.TextEditor");
    controller->cancel(true);
    contextHeld = true;
    // The second press starts a new recording whose capture waits at the same gate, so the context
    // stays at its default until release.
    run({"+ptt", "wait 0.5", "esc", "+ptt"});  // the new capture is also held
    EXPECT_EQ(controller->context(), AppContext::defaultContext());
    contextGate.release();  // both captures finish; only the newest is applied
    EXPECT_EQ(remembered.size(), 2u);
}

TEST_F(DictationControllerTest, CommandModeRunCarriesTheSelection)
{
    // Push-to-talk starts at 0 and Command Mode at 0.1 before push-to-talk is released, so the
    // expected 1.5 s covers only the span from the Command Mode press to its release.
    run({"+ptt", "wait 0.1", "+cmd", "-ptt", "wait 1.5", "-cmd"});
    ASSERT_EQ(pipeline.runs.size(), 1u);
    EXPECT_TRUE(pipeline.runs[0].command);
    EXPECT_EQ(pipeline.runs[0].selection, QStringLiteral("selected words"));
    EXPECT_NEAR(pipeline.runs[0].duration, 1.5, 1e-9) << "the false push-to-talk start is not part of it";
}

TEST_F(DictationControllerTest, CommandModeSwitchedOffDoesNothing)
{
    // Goes through the test environment's settings store, not TestSettings, so this switch is read
    // by the controller from there.
    env.settings.set(QStringLiteral("command.enabled"), false);
    run({"+cmd", "wait 1", "-cmd"});
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_TRUE(sounds().empty());
}

struct RefusalCase {
    const char* name;
    std::function<void(DictationControllerTest&)> arrange;
    std::string message;
    Sounds sounds;
};

TEST_F(DictationControllerTest, RecordingsThatCannotStartSayWhy)
{
    // Each case sets one reason to refuse and names the expected message and sounds; the
    // missing-permission case expects no sound at all.
    const RefusalCase cases[] = {
        {"meeting lock", [](DictationControllerTest& t) { t.meetingRecording = true; },
         "Dictation is off while meeting notes are recording", {"Funk"}},
        {"no microphone permission", [](DictationControllerTest& t) { t.platform.audio.recordingAllowed = false; },
         "Tavlo needs microphone access — open Settings", {}},
        {"recorder fails",
         [](DictationControllerTest& t) { t.recorder.failure = QStringLiteral("No microphone input is available."); },
         "No microphone input is available.", {"Funk"}},
    };
    // The shared fixture is reset for each case and the clock moved 10 s so an earlier message has
    // expired before the next press.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        meetingRecording = false;
        platform.audio.recordingAllowed = true;
        recorder.failure.clear();
        platform.sounds.played.clear();
        env.scheduler.advance(10);
        c.arrange(*this);
        run({"+ptt"});
        EXPECT_EQ(controller->state(), State::idle());
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(sounds(), c.sounds);
        // Three seconds later the refusal message is expected to be gone.
        run({"wait 3"});
        EXPECT_FALSE(controller->message().has_value());
    }
}

TEST_F(DictationControllerTest, SilentRecordingEndsWithItsNotice)
{
    // Every sample becomes zero, so isSilent reports silence; the release still plays "Pop" but
    // the pipeline never starts.
    recorder.amplitude = 0;
    run({"+ptt", "wait 1", "-ptt"});
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(sounds(), (Sounds{"Tink", "Pop"}));
    EXPECT_EQ(message(), "Didn't catch that — no speech heard");
    EXPECT_TRUE(pipeline.runs.empty());
}

TEST_F(DictationControllerTest, SoundsFollowTheSetting)
{
    settings.sounds = false;
    run({"+ptt", "wait 1", "-ptt"});
    EXPECT_TRUE(sounds().empty());
    EXPECT_EQ(pipeline.runs.size(), 1u);
}

TEST_F(DictationControllerTest, DuckingWaitsAMomentAndIsUndoneAtTheEnd)
{
    settings.duck = true;
    // Release after 0.1 s leaves a pending tap, and no duck has happened yet.
    run({"+ptt", "wait 0.1", "-ptt"});  // a tap: still recording
    EXPECT_TRUE(audioLog.empty());
    // By 0.15 s after the press the duck to 0.25 has happened, so the controller delays ducking by
    // some amount between 0.1 and 0.15 s.
    run({"wait 0.05"});
    EXPECT_EQ(audioLog, std::vector<std::string>{"duck 0.250000"});
    // 0.45 s after the release the pending tap has ended, and the restore follows the duck.
    run({"wait 0.4"});
    EXPECT_EQ(audioLog, (std::vector<std::string>{"duck 0.250000", "restore"}));
    audioLog.clear();
    // Esc at 0.1 s, before the duck delay ends; a full second later only the restore is logged.
    run({"+ptt", "wait 0.1", "esc", "wait 1"});
    EXPECT_EQ(audioLog, std::vector<std::string>{"restore"}) << "a cancelled recording never ducks late";
}

TEST_F(DictationControllerTest, PasteLastOnlyWhenIdle)
{
    run({"+paste"});
    EXPECT_TRUE(pasted.empty()) << "nothing dictated yet";
    run({"+ptt", "wait 1", "-ptt"});
    // The first dictation left "Hello." as the last transcript; holding the next run lets paste be
    // tried while recording and again while processing.
    pipeline.holding = true;
    run({"+ptt", "wait 1", "+paste", "-ptt", "+paste"});
    EXPECT_TRUE(pasted.empty()) << "recording, then processing";
    // Releasing the gate ends the held run, so the controller is idle again and paste-last is
    // accepted.
    pipeline.gate.release();
    run({"+paste"});
    EXPECT_EQ(pasted, std::vector<QString>{QStringLiteral("Hello.")});
    EXPECT_EQ(controller->message(), std::nullopt);

    // typeText now reports failure, and the controller is expected to show its copied notice.
    mayType = false;
    run({"+paste"});
    EXPECT_EQ(controller->message(), DictationController::kCopiedNotice) << "left on the clipboard, and the user is told";
}

TEST_F(DictationControllerTest, NewerFlashReplacesTheOlderAndItsTimer)
{
    // First message at 0 for 3 s; the second arrives at 2, so at 3.5 it still shows, and its own 3
    // s run out at 5.
    controller->flash(QStringLiteral("first"), 3);
    run({"wait 2"});
    controller->flash(QStringLiteral("second"), 3);
    run({"wait 1.5"});
    EXPECT_EQ(message(), "second");
    run({"wait 1.5"});
    EXPECT_FALSE(controller->message().has_value());
    controller->announceLearnedWord(QStringLiteral("Kubernetes"));
    EXPECT_EQ(message(), "Added “Kubernetes” to your dictionary");
}

TEST_F(DictationControllerTest, MeetingStartCancelsSilently)
{
    run({"+hf", "wait 2"});
    controller->cancel(true);
    EXPECT_EQ(controller->state(), State::idle());
    EXPECT_EQ(sounds(), Sounds{"Tink"});
    EXPECT_FALSE(recorder.recording);
}

TEST_F(DictationControllerTest, LevelFollowsTheRecorderOnlyWhileRecording)
{
    // Readings before recording starts are expected to leave the level at zero.
    recorder.level(0.5f);
    EXPECT_EQ(controller->level(), 0.0f);
    run({"+ptt"});
    recorder.level(0.5f);
    EXPECT_EQ(controller->level(), 0.5f);
    run({"wait 1", "-ptt"});
    EXPECT_EQ(controller->level(), 0.0f);
}

TEST_F(DictationControllerTest, LiveTextLastsOnlyAsLongAsTheRecording)
{
    // Four changes in all: the words set while recording, Esc clearing them, the words of the
    // second recording, and the release clearing those; the early set before recording must not
    // count.
    int changes = 0;
    QObject::connect(controller.get(), &DictationController::liveTextChanged, [&] { ++changes; });
    controller->setLiveText({QStringLiteral("too"), QStringLiteral("early")});
    EXPECT_TRUE(controller->liveText().isEmpty()) << "nothing records yet";
    run({"+ptt"});
    controller->setLiveText({QStringLiteral("hello"), QStringLiteral("wor")});
    EXPECT_EQ(controller->liveText().joined(), QStringLiteral("hello wor"));
    run({"esc"});
    EXPECT_TRUE(controller->liveText().isEmpty()) << "Esc ends the recording and its words";
    run({"+ptt"});
    controller->setLiveText({{}, QStringLiteral("again")});
    run({"wait 1", "-ptt"});
    EXPECT_TRUE(controller->liveText().isEmpty()) << "the release hands over to the final pass";
    EXPECT_EQ(changes, 4);
}

TEST_F(DictationControllerTest, CancelWhileProcessingDropsTheRun)
{
    pipeline.holding = true;
    run({"+ptt", "wait 1", "-ptt"});
    // cancel(false) drops the held run; the new recording then starts before the old run reaches
    // finish.
    controller->cancel(false);
    EXPECT_EQ(controller->state(), State::idle());
    run({"+ptt"});  // a new recording starts before the old run would have finished
    // The old run resumes, finds itself no longer current, and leaves both the typed log and the
    // new recording's state untouched.
    pipeline.gate.release();
    EXPECT_TRUE(pipeline.typed.empty());
    EXPECT_EQ(controller->state(), State::recording(Mode::hold));
}

// The whole road from the keyboard: Right Ctrl, then Right Shift within one chord, arrives as
// push-to-talk pressed, Command Mode pressed, push-to-talk released; the instruction survives.
TEST_F(DictationControllerTest, CommandModeChordFromTheKeyboard)
{
    using M = ModifierKeys;
    // The monitor must be started for platform key events to reach it.
    ASSERT_TRUE(monitor.start());
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::uint64_t>> down;
    };
    const Case cases[] = {
        {"Right Ctrl first", {{62, M::rightControl}, {60, M::rightControl | M::rightShift}}},
        {"Right Shift first", {{60, M::rightShift}, {62, M::rightControl | M::rightShift}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipeline.runs.clear();
        platform.sounds.played.clear();
        // Each flags change is followed by running queued work and a 0.05 s step, as if the second
        // key came 50 ms after the first.
        for (const auto& [key, flags] : c.down) {
            platform.keys.flagsChanged(key, flags);
            env.scheduler.runPending();
            env.scheduler.advance(0.05);
        }
        EXPECT_EQ(controller->state(), State::recording(Mode::command));
        // After 1.5 s the first flags change below drops one key; the controller is expected to
        // finish and process the run before the last key goes up.
        env.scheduler.advance(1.5);
        platform.keys.flagsChanged(60, M::rightControl);
        env.scheduler.runPending();
        EXPECT_EQ(controller->state(), State::idle()) << "the recording went to processing and finished";
        platform.keys.flagsChanged(62, 0);
        env.scheduler.runPending();
        ASSERT_EQ(pipeline.runs.size(), 1u);
        EXPECT_TRUE(pipeline.runs[0].command);
        // 1.55 s is the 0.05 s step after the second event plus the 1.5 s wait, so the recording
        // is expected to cover only the span from the second event.
        EXPECT_NEAR(pipeline.runs[0].duration, 1.55, 1e-6);
        EXPECT_EQ(controller->state(), State::idle());
        // Moves past every timer so the next case starts clean.
        env.scheduler.advance(10);
    }
}

TEST_F(DictationControllerTest, WithoutAPipelineARunEnds)
{
    // Only a recorder is set; with no pipeline, finishing must still return to idle rather than
    // stay processing.
    DictationServices bare;
    bare.recorder = &recorder;
    DictationController lone(settings, bare);
    lone.startRecording(Mode::handsFree);
    env.scheduler.advance(1);
    lone.finishRecording();
    EXPECT_EQ(lone.state(), State::idle());
}

}  // namespace
