#include "dictation/DictationController.h"

#include "base/Clock.h"
#include "base/Env.h"
#include "base/SettingsStore.h"
#include "dictation/DictationPipeline.h"
#include "dictation/DictationRecorder.h"
#include "dictation/DictationSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "base/Completion.h"
#include "platform/Platform.h"

#include <coroutine>

namespace {

constexpr double kTapSeconds = 0.28;       // a shorter push-to-talk hold is a tap
constexpr double kTapWindowSeconds = 0.4;  // time for the second press of a double tap
constexpr double kFalseStartSeconds = 0.6; // another key this soon drops a push-to-talk start
constexpr double kShortestRecording = 0.3;
constexpr double kDuckDelaySeconds = 0.15;
constexpr float kDuckVolume = 0.25f;
constexpr double kSampleRate = 16000.0;

constexpr float kQuiet = 0.25f;
constexpr float kLouder = 0.4f;

const QString kMeetingLock = QStringLiteral("Dictation is off while meeting notes are recording");
const QString kNoMicrophoneAccess = QStringLiteral("Tavlo needs microphone access — open Settings");
const QString kNoInput = QStringLiteral("No microphone input is available.");
const QString kNoSpeech = QStringLiteral("Didn't catch that — no speech heard");

}  // namespace

DictationController::DictationController(DictationSettings& settings, DictationServices services)
    : m_settings(settings), m_services(std::move(services))
{
    if (m_services.recorder) {
        std::weak_ptr<bool> alive = m_alive;
        m_services.recorder->setLevelHandler([this, alive](float value) {
            if (alive.lock() && m_state.isRecording())
                setLevel(value);
        });
    }
}

DictationController::~DictationController()
{
    m_alive.reset();
    if (m_services.recorder)
        m_services.recorder->setLevelHandler(nullptr);
    if (m_monitor) {
        m_monitor->onHotkey = nullptr;
        m_monitor->onOtherKeyWhileHeld = nullptr;
        m_monitor->onEscape = nullptr;
    }
}

void DictationController::attach(HotkeyMonitor& monitor)
{
    m_monitor = &monitor;
    monitor.setBindings(m_settings.shortcuts());
    std::weak_ptr<bool> alive = m_alive;
    monitor.onHotkey = [this, alive](HotkeyAction action, HotkeyPhase phase) {
        if (alive.lock())
            handle(action, phase);
    };
    monitor.onOtherKeyWhileHeld = [this, alive] {
        if (alive.lock())
            otherKeyWhileHeld();
    };
    monitor.onEscape = [this, alive] { return alive.lock() ? escape() : false; };
    monitor.setEscapeClaimed(m_state.kind != State::Kind::idle);
}

double DictationController::now() const
{
    return Env::clock().monotonic();
}

void DictationController::setState(State state)
{
    const bool wasIdle = m_state.kind == State::Kind::idle;
    const bool changed = !(m_state == state);
    m_state = state;
    const bool isIdle = m_state.kind == State::Kind::idle;
    if (m_monitor && wasIdle != isIdle)
        m_monitor->setEscapeClaimed(!isIdle);
    if (!m_state.isRecording())
        setLiveText({});
    if (changed)
        emit stateChanged();
}

void DictationController::setLiveText(const LiveText& text)
{
    const LiveText next = m_state.isRecording() ? text : LiveText{};
    if (m_liveText == next)
        return;
    m_liveText = next;
    emit liveTextChanged();
}

void DictationController::setLevel(float value)
{
    if (m_level == value)
        return;
    m_level = value;
    emit levelChanged();
}

void DictationController::playSound(const QString& name, float volume)
{
    if (!m_settings.playSounds())
        return;
    if (Sounds* sounds = Platform::current().sounds)
        sounds->playAtVolume(name, volume);
}

void DictationController::handle(HotkeyAction action, HotkeyPhase phase)
{
    const bool pressed = phase == HotkeyPhase::pressed;
    switch (action) {
    case HotkeyAction::pushToTalk:
        pressed ? pushToTalkPressed() : pushToTalkReleased();
        break;
    case HotkeyAction::handsFree:
        if (!pressed)
            break;
        if (m_state.kind == State::Kind::idle)
            startRecording(Mode::handsFree);
        else if (m_state.isRecording())
            finishRecording();
        break;
    case HotkeyAction::commandMode:
        if (pressed)
            commandModePressed();
        else if (m_state.isRecording(Mode::command))
            finishRecording();
        break;
    case HotkeyAction::pasteLast:
        if (pressed)
            pasteLast();
        break;
    }
}

bool DictationController::dropsFalseStart() const
{
    return (m_state.isRecording(Mode::hold) || m_state.isRecording(Mode::pendingTap))
        && now() - m_startTime < kFalseStartSeconds;
}

void DictationController::commandModePressed()
{
    bool enabled = true;
    if (m_services.commandModeEnabled) {
        enabled = m_services.commandModeEnabled();
    } else {
        const SettingsStore& store = SettingsStore::shared();
        const QString key = QStringLiteral("command.enabled");
        enabled = store.isBool(key) ? store.boolean(key) : true;
    }
    if (!enabled)
        return;
    // With Right Ctrl for push-to-talk inside Right Ctrl + Right Shift for Command Mode, the chord
    // starts push-to-talk first; that false start is dropped here.
    if (dropsFalseStart())
        cancel(true);
    if (m_state.kind != State::Kind::idle)
        return;
    m_selectionTask.reset();
    if (m_services.selectedText) {
        m_selectionTask = std::make_shared<Completion<std::optional<QString>>>();
        readSelection(m_selectionTask);
    }
    startRecording(Mode::command);
}

void DictationController::otherKeyWhileHeld()
{
    if (dropsFalseStart())
        cancel(true);
}

void DictationController::pushToTalkPressed()
{
    if (m_state.isRecording(Mode::pendingTap)) {
        m_tapTimer.cancel();
        setState(State::recording(Mode::handsFree));
        m_ignoreNextRelease = true;
        playSound(QStringLiteral("Morse"), kQuiet);
    } else if (m_state.isRecording(Mode::handsFree)) {
        m_ignoreNextRelease = true;
        finishRecording();
    } else if (m_state.kind == State::Kind::idle) {
        m_pressTime = now();
        startRecording(Mode::hold);
    }
}

void DictationController::pushToTalkReleased()
{
    if (m_ignoreNextRelease) {
        m_ignoreNextRelease = false;
        return;
    }
    if (!m_state.isRecording(Mode::hold))
        return;
    if (now() - m_pressTime < kTapSeconds) {
        setState(State::recording(Mode::pendingTap));
        m_tapTimer = Env::scheduler().after(kTapWindowSeconds, [this] {
            if (m_state.isRecording(Mode::pendingTap))
                cancel(true);
        });
        return;
    }
    finishRecording();
}

bool DictationController::escape()
{
    switch (m_state.kind) {
    case State::Kind::idle:
        return false;
    case State::Kind::recording:
        cancel(false);
        return true;
    case State::Kind::processing:
        // The running pipeline sees its id overtaken and delivers nothing.
        m_processingRun.invalidate();
        setState(State::idle());
        playSound(QStringLiteral("Bottle"), kQuiet);
        return true;
    }
    return false;
}

void DictationController::startRecording(Mode mode)
{
    if (m_state.kind != State::Kind::idle)
        return;
    if (m_services.meetingBlocksDictation && m_services.meetingBlocksDictation()) {
        flash(kMeetingLock, 3);
        playSound(QStringLiteral("Funk"), kLouder);
        return;
    }
    auto microphoneGranted = [this] {
        if (m_services.microphoneGranted)
            return m_services.microphoneGranted();
        Audio* audio = Platform::current().audio;
        return !audio || audio->canRecord();
    };
    if (!microphoneGranted()) {
        if (m_services.refreshPermissions)
            m_services.refreshPermissions();
        if (!microphoneGranted()) {
            flash(kNoMicrophoneAccess, 3);
            return;
        }
    }
    QString error;
    const bool started = m_services.recorder && m_services.recorder->start(m_settings.microphoneUID(), &error);
    if (!started) {
        flash(error.isEmpty() ? kNoInput : error, 3);
        playSound(QStringLiteral("Funk"), kLouder);
        return;
    }

    m_startTime = now();
    setState(State::recording(mode));
    if (m_message) {
        m_messageTimer.cancel();
        m_message.reset();
        emit messageChanged();
    }
    playSound(QStringLiteral("Tink"), kQuiet);

    if (m_settings.duckAudio() && m_services.duckOtherAudio) {
        m_duckTimer = Env::scheduler().after(kDuckDelaySeconds, [this] {
            if (m_state.isRecording())
                m_services.duckOtherAudio(kDuckVolume);
        });
    }

    m_context = AppContext::defaultContext();
    if (m_services.captureContext) {
        m_contextTask = std::make_shared<Completion<AppContext>>();
        captureContext(m_contextRun.start(), m_contextTask);
    } else {
        m_contextRun.invalidate();
        m_contextTask.reset();
    }

    if (m_services.prepareSpeechModel)
        m_services.prepareSpeechModel(m_settings.speechModelID());
    // Command Mode reads the selection instead, and its answer is typed long after the release.
    if (m_services.pipeline && mode != Mode::command)
        m_services.pipeline->recordingStarted();
}

std::vector<float> DictationController::stopRecorder()
{
    m_tapTimer.cancel();
    m_duckTimer.cancel();
    std::vector<float> samples;
    if (m_services.recorder)
        samples = m_services.recorder->stop();
    if (m_services.restoreOtherAudio)
        m_services.restoreOtherAudio();
    setLevel(0);
    return samples;
}

void DictationController::finishRecording()
{
    if (!m_state.isRecording())
        return;
    const Mode mode = m_state.mode;
    std::vector<float> samples = stopRecorder();
    const double duration = double(samples.size()) / kSampleRate;
    if (duration < kShortestRecording) {
        setState(State::idle());
        return;
    }
    playSound(QStringLiteral("Pop"), kQuiet);
    if (m_services.isSilent && m_services.isSilent(samples)) {
        setState(State::idle());
        flash(kNoSpeech, 3);
        return;
    }
    setState(State::processing());
    const std::uint64_t id = m_processingRun.start();
    runProcessing(id, mode, std::move(samples), duration, m_settings.languageForEngine(), m_contextTask,
                  mode == Mode::command ? m_selectionTask : nullptr);
}

void DictationController::cancel(bool silently)
{
    if (m_state.isRecording())
        stopRecorder();
    else
        m_tapTimer.cancel();
    // A run cancelled while processing must not type later into whatever has the focus then.
    if (m_state.kind == State::Kind::processing)
        m_processingRun.invalidate();
    setState(State::idle());
    m_ignoreNextRelease = false;
    if (!silently)
        playSound(QStringLiteral("Bottle"), kQuiet);
}

void DictationController::pasteLast()
{
    if (!m_lastTranscript || m_state.kind != State::Kind::idle || !m_services.typeText)
        return;
    typeLast(*m_lastTranscript);
}

void DictationController::flash(const QString& text, double seconds)
{
    m_message = text;
    emit messageChanged();
    m_messageTimer = Env::scheduler().after(seconds, [this] {
        m_message.reset();
        emit messageChanged();
    });
}

void DictationController::announceLearnedWord(const QString& word)
{
    flash(QStringLiteral("Added “") + word + QStringLiteral("” to your dictionary"), 3);
}

void DictationController::endProcessing(std::uint64_t id)
{
    if (isCurrentRun(id) && m_state.kind == State::Kind::processing)
        setState(State::idle());
}

void DictationController::setLastTranscript(const std::optional<QString>& text, const std::optional<QString>& engine)
{
    m_lastTranscript = text;
    m_lastEngine = engine;
    emit lastTranscriptChanged();
}

Task<> DictationController::captureContext(std::uint64_t ticket, std::shared_ptr<Completion<AppContext>> done)
{
    std::weak_ptr<bool> alive = m_alive;
    const AppContext captured = co_await m_services.captureContext();
    if (alive.lock() && m_contextRun.isCurrent(ticket)) {
        m_context = captured;
        if (m_services.rememberApp)
            m_services.rememberApp(captured);
    }
    done->finish(captured);
}

Task<> DictationController::readSelection(std::shared_ptr<Completion<std::optional<QString>>> done)
{
    const std::optional<QString> selection = co_await m_services.selectedText();
    done->finish(selection);
}

Task<> DictationController::runProcessing(std::uint64_t id, Mode mode, std::vector<float> samples, double duration,
                                          std::optional<QString> language,
                                          std::shared_ptr<Completion<AppContext>> contextTask,
                                          std::shared_ptr<Completion<std::optional<QString>>> selectionTask)
{
    std::weak_ptr<bool> alive = m_alive;
    AppContext context = AppContext::defaultContext();
    if (contextTask)
        context = co_await Completion<AppContext>::wait(contextTask);
    std::optional<QString> selection;
    if (mode == Mode::command && selectionTask)
        selection = co_await Completion<std::optional<QString>>::wait(selectionTask);
    if (!alive.lock() || !isCurrentRun(id))
        co_return;
    if (!m_services.pipeline) {
        endProcessing(id);
        co_return;
    }
    if (mode == Mode::command)
        co_await m_services.pipeline->processCommand(id, std::move(samples), language, context, selection);
    else
        co_await m_services.pipeline->process(id, std::move(samples), duration, language, context);
}

Task<> DictationController::typeLast(QString text)
{
    const std::weak_ptr<bool> alive = m_alive;
    const bool typed = co_await m_services.typeText(std::move(text));
    if (!typed && !alive.expired())
        flash(kCopiedNotice, kCopiedNoticeSeconds);
}
