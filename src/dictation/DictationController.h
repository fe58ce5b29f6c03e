#pragma once

#include "base/RunNumber.h"
#include "base/Scheduler.h"
#include "base/Task.h"
#include "context/AppContext.h"
#include "dictation/DictationServices.h"
#include "dictation/HotkeyAction.h"
#include "dictation/LiveText.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class DictationSettings;
class HotkeyMonitor;
template<typename T>
class Completion;

// The state machine at the centre of dictation. It turns the hotkey monitor's press and release
// reports into recordings: hold push-to-talk to dictate, tap it and press again within 0.4 s to
// latch hands-free, hold Command Mode to speak an instruction about the selected text, Esc to
// cancel. It starts and stops the microphone, plays the feedback sounds, captures where the text
// will go while the user speaks, and hands each finished recording to the pipeline.
//
// Timing rules: a push-to-talk release under 0.28 s after the press is a tap; a lone tap is
// dropped silently 0.4 s after its release. Another key, or Command Mode, pressed under 0.6 s
// after a push-to-talk recording started drops that recording silently (Right Ctrl + an arrow is
// an editing shortcut, not dictation). A recording under 0.3 s ends silently; a silent one ends
// with a notice.
//
// Every pipeline run has an id; Esc during processing and every new finish raise it, and a run
// whose id is no longer current must neither type nor change the state.
//
// Main thread only. All timers come from the installed scheduler.
class DictationController : public QObject {
    Q_OBJECT
public:
    enum class Mode { hold, pendingTap, handsFree, command };

    struct State {
        enum class Kind { idle, recording, processing };
        Kind kind = Kind::idle;
        Mode mode = Mode::hold;  // meaningful while recording

        static State idle() { return {}; }
        static State recording(Mode mode) { return {Kind::recording, mode}; }
        static State processing() { return {Kind::processing, Mode::hold}; }
        bool isRecording() const { return kind == Kind::recording; }
        bool isRecording(Mode m) const { return kind == Kind::recording && mode == m; }
        bool operator==(const State& other) const
        {
            return kind == other.kind && (kind != Kind::recording || mode == other.mode);
        }
    };

    DictationController(DictationSettings& settings, DictationServices services);
    ~DictationController() override;

    // Takes over the monitor: gives it the shortcuts, forgets its held actions, and receives its
    // reports, other-key notices and Esc questions.
    void attach(HotkeyMonitor& monitor);

    State state() const { return m_state; }
    float level() const { return m_level; }
    std::optional<QString> message() const { return m_message; }
    std::optional<QString> lastTranscript() const { return m_lastTranscript; }
    std::optional<QString> lastEngine() const { return m_lastEngine; }
    AppContext context() const { return m_context; }
    // The words recognised so far in the running recording; empty whenever nothing records.
    LiveText liveText() const { return m_liveText; }

    // Starts a recording (the menu, notes screen and flow bar use hands-free). Nothing unless idle.
    void startRecording(Mode mode);
    // Ends the recording and sends it on (the menu and the flow bar's stop button).
    void finishRecording();
    // Throws the recording away; aloud plays "Bottle" (the flow bar's cancel button), silently
    // does not (a meeting starting). While processing, the run is dropped as with Esc.
    void cancel(bool silently);
    // Types the last dictation again when idle; without the typing permission it is left on the
    // clipboard with the same notice as a dictation.
    void pasteLast();
    // The notice for text left on the clipboard because Tavlo may not type.
    static inline const QString kCopiedNotice = QStringLiteral("Copied — grant Accessibility so Tavlo can type for you");
    static constexpr double kCopiedNoticeSeconds = 3;
    // Shows a short status message for `seconds`; a newer one replaces it and its timer.
    void flash(const QString& text, double seconds);
    // The correction learner's notice for a word it added to the dictionary.
    void announceLearnedWord(const QString& word);

    // For the pipeline: whether run `id` is still the newest, and its end (idle again).
    bool isCurrentRun(std::uint64_t id) const { return m_processingRun.isCurrent(id); }
    void endProcessing(std::uint64_t id);
    void setLastTranscript(const std::optional<QString>& text, const std::optional<QString>& engine);
    // For the live recogniser: the words heard so far. Ignored unless recording; the text is
    // cleared when the recording ends, however it ends.
    void setLiveText(const LiveText& text);

    // Plays one of the feedback sounds when sounds are on.
    void playSound(const QString& name, float volume);

signals:
    void stateChanged();
    void levelChanged();
    void messageChanged();
    void lastTranscriptChanged();
    void liveTextChanged();

private:
    void handle(HotkeyAction action, HotkeyPhase phase);
    void commandModePressed();
    void otherKeyWhileHeld();
    void pushToTalkPressed();
    void pushToTalkReleased();
    bool escape();
    void setState(State state);
    void setLevel(float level);
    // Stops the microphone and the timers that belong to a recording; returns the samples.
    std::vector<float> stopRecorder();
    bool dropsFalseStart() const;
    double now() const;

    Task<> captureContext(std::uint64_t ticket, std::shared_ptr<Completion<AppContext>> done);
    Task<> readSelection(std::shared_ptr<Completion<std::optional<QString>>> done);
    Task<> runProcessing(std::uint64_t id, Mode mode, std::vector<float> samples, double duration,
                         std::optional<QString> language, std::shared_ptr<Completion<AppContext>> context,
                         std::shared_ptr<Completion<std::optional<QString>>> selection);
    Task<> typeLast(QString text);

    DictationSettings& m_settings;
    DictationServices m_services;
    HotkeyMonitor* m_monitor = nullptr;

    State m_state;
    float m_level = 0;
    std::optional<QString> m_message;
    std::optional<QString> m_lastTranscript;
    std::optional<QString> m_lastEngine;
    AppContext m_context;
    LiveText m_liveText;
    double m_pressTime = 0;
    double m_startTime = 0;
    bool m_ignoreNextRelease = false;
    Timer m_tapTimer;
    Timer m_messageTimer;
    Timer m_duckTimer;
    bool m_ducked = false;
    RunNumber m_processingRun;
    RunNumber m_contextRun;
    std::shared_ptr<Completion<AppContext>> m_contextTask;
    std::shared_ptr<Completion<std::optional<QString>>> m_selectionTask;
    // Work still running after the controller is gone checks this first.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
