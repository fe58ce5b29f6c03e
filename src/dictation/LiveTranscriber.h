#pragma once

#include "base/RunNumber.h"
#include "base/Scheduler.h"
#include "base/Task.h"
#include "dictation/LiveTranscript.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class DictationController;
class DictationRecorder;
class DictationSettings;
class SpeechEngine;

// The words shown while the user speaks. While the dictation controller records (push-to-talk,
// hands-free, a note, a Command Mode instruction) and "Show words as I speak" is on, it runs
// recognition passes over the newest audio in the background and hands the controller the words
// through DictationController::setLiveText. The words are only shown; what is typed is the final
// pass over the whole recording, which this class never touches.
//
// A pass covers the last windowSeconds() of the recording, no more, so a pass costs what the
// newest audio costs however long the user speaks; the words before the window are kept from
// earlier passes and the newest pass's words stitched on where they overlap (LiveTranscript).
// A recogniser that costs a fixed window whatever it is given (Whisper's 30 s) gets passes over
// that whole window instead, since a shorter one would save it nothing.
//
// Cost rules:
// - At most one pass at a time. The next starts only after the last one ended, and waits at least
//   as long as that pass took (and never less than kMinimumGap), so passes take at most about half
//   of the machine whatever its speed, and a slow machine simply gets fewer of them.
// - A pass runs through SpeechEngine::transcribeLive, which yields to every transcription: the
//   final pass cancels a running live pass instead of queuing behind it. When the recording ends
//   (however it ends) the running pass is cancelled here as well and its words dropped.
// - No passes while a meeting records; none at all when the setting is off; nothing scheduled
//   while nothing records.
//
// Main thread only; timers come from the installed scheduler and times from its clock.
class LiveTranscriber : public QObject {
    Q_OBJECT
public:
    static constexpr double kFirstPassAfter = 0.5;   // seconds of audio before the first pass
    static constexpr double kMinimumGap = 0.3;       // seconds between the end of one pass and the next
    // Seconds of the newest audio a pass covers, where a pass costs what its audio costs. Every
    // pass also reads all of the model's weights once, which a shorter window would not save,
    // and consecutive passes keep over three seconds of words in common to stitch on.
    static constexpr double kWindowSeconds = 4.0;

    // A pass over the newest audio (16 kHz mono, normalised as the final pass's audio is):
    // the recognised text, or nothing when the pass did not run, failed or was cancelled through
    // the flag. The application gives SpeechEngine::transcribeLive with the user's language and
    // vocabulary.
    using Pass = std::function<Task<std::optional<QString>>(std::vector<float> samples,
                                                            std::shared_ptr<std::atomic<bool>> cancel)>;

    // The seconds a pass covers at most, asked before each pass.
    using Window = std::function<double()>;

    // Without `window`, passes cover kWindowSeconds.
    LiveTranscriber(DictationController& controller, DictationRecorder& recorder, DictationSettings& settings,
                    Pass pass, Window window = {});
    ~LiveTranscriber() override;

    // True while a meeting records; no passes run then. Without it meetings are not looked at.
    void setMeetingRecording(std::function<bool()> recording) { m_meetingRecording = std::move(recording); }
    // Tells it a meeting started or stopped, so a running pass stops at once.
    void meetingStateChanged();

    // The pass the application runs: the speech engine's live pass with the user's language and
    // vocabulary as the final pass gets them, over the samples normalised like the final pass's,
    // its text filtered of the recogniser's noise markers like the final pass's.
    static Pass enginePass(SpeechEngine& engine, std::function<std::optional<QString>()> language,
                           std::function<QStringList()> vocabulary);

    // The window the application gives: the loaded recogniser's fixed window where it has one,
    // otherwise kWindowSeconds.
    static Window engineWindow(SpeechEngine& engine);

    bool isActive() const { return m_active; }
    bool passRunning() const { return m_cancel != nullptr; }

private:
    void stateChanged();
    void begin();
    void end();
    void scheduleNext(double seconds);
    void tick();
    Task<> runPass(std::uint64_t run, std::vector<float> samples, std::size_t start,
                   std::shared_ptr<std::atomic<bool>> cancel);
    double windowSeconds() const;
    bool meetingRecording() const { return m_meetingRecording && m_meetingRecording(); }

    DictationController& m_controller;
    DictationRecorder& m_recorder;
    DictationSettings& m_settings;
    Pass m_pass;
    Window m_window;
    std::function<bool()> m_meetingRecording;

    bool m_active = false;
    RunNumber m_runs;
    Timer m_timer;
    std::vector<float> m_samples;         // the newest window of the recording, read piece by piece
    std::size_t m_recorded = 0;           // samples read so far
    std::size_t m_recordedAtLastPass = 0;
    std::size_t m_lastStart = 0;          // where the last pass that gave words began
    std::shared_ptr<std::atomic<bool>> m_cancel;  // the running pass's flag
    LiveTranscript m_transcript;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
