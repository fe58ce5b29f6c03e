#pragma once

#include "base/RunNumber.h"
#include "base/Scheduler.h"
#include "base/Task.h"
#include "dictation/LiveText.h"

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
// recognition passes over the recording so far in the background and hands the controller the
// words through DictationController::setLiveText. The words are only shown; what is typed is the
// final pass over the whole recording, which this class never touches.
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
// `settled` is the words the last two passes agree on from the start; `tentative` is the rest of
// the newest pass. Passes cover at most the last kMaxPassSeconds of the recording.
//
// Main thread only; timers come from the installed scheduler and times from its clock.
class LiveTranscriber : public QObject {
    Q_OBJECT
public:
    static constexpr double kFirstPassAfter = 0.5;   // seconds of audio before the first pass
    static constexpr double kMinimumGap = 0.3;       // seconds between the end of one pass and the next
    static constexpr double kMaxPassSeconds = 30.0;  // the recogniser's window

    // A pass over the recording so far (16 kHz mono, normalised as the final pass's audio is):
    // the recognised text, or nothing when the pass did not run, failed or was cancelled through
    // the flag. The application gives SpeechEngine::transcribeLive with the user's language and
    // vocabulary.
    using Pass = std::function<Task<std::optional<QString>>(std::vector<float> samples,
                                                            std::shared_ptr<std::atomic<bool>> cancel)>;

    LiveTranscriber(DictationController& controller, DictationRecorder& recorder, DictationSettings& settings,
                    Pass pass);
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

    // Splits the newest pass's words into what the previous pass agrees with from the start and
    // the rest.
    static LiveText split(const QString& previous, const QString& newest);

    bool isActive() const { return m_active; }
    bool passRunning() const { return m_cancel != nullptr; }

private:
    void stateChanged();
    void begin();
    void end();
    void scheduleNext(double seconds);
    void tick();
    Task<> runPass(std::uint64_t run, std::vector<float> samples, std::shared_ptr<std::atomic<bool>> cancel);
    bool meetingRecording() const { return m_meetingRecording && m_meetingRecording(); }

    DictationController& m_controller;
    DictationRecorder& m_recorder;
    DictationSettings& m_settings;
    Pass m_pass;
    std::function<bool()> m_meetingRecording;

    bool m_active = false;
    RunNumber m_runs;
    Timer m_timer;
    std::vector<float> m_samples;         // the recording so far, read piece by piece
    std::size_t m_samplesAtLastPass = 0;
    std::shared_ptr<std::atomic<bool>> m_cancel;  // the running pass's flag
    QString m_previous;                   // the last pass's text
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
