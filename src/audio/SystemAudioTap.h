#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

class CaptureStream;
class EchoCanceller;

// Captures what the computer plays (the other side of a call, a video) and keeps it as 16 kHz
// mono float samples, the format of the microphone, until the meeting recorder drains it.
//
// On Linux it records from the sound server: where the server allows, each application's playback
// stream on its own, mixed together, leaving out Tavlo's own sounds (its start and stop sounds
// must not be transcribed as the other side); otherwise the default output's monitor, which hears
// everything that output plays. No virtual device is installed and nothing is muted: the user
// keeps hearing the audio.
//
// start(), stop(), drain() and setEchoCanceller() are main-thread calls. The capture callback
// runs on the sound server's thread: it converts the block with its own resampler, appends under
// a lock and hands the same samples to the echo canceller, if one is set; it never waits on the
// main thread. Destroying the stream in stop() waits for a running callback.
class SystemAudioTap {
public:
    static constexpr int kSampleRate = 16000;

    // A capture that could not start. `step` names what failed ("connect", "start"), `reason` is
    // the sound server's own sentence.
    class TapError : public std::runtime_error {
    public:
        TapError(const QString& step, const QString& reason);
        QString step() const { return m_step; }
        QString reason() const { return m_reason; }
        // "Couldn't capture system audio (STEP). REASON Check that …"
        QString description() const { return m_description; }

    private:
        QString m_step;
        QString m_reason;
        QString m_description;
    };

    SystemAudioTap();
    ~SystemAudioTap();
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Stops any previous capture, then starts capturing the computer's output. Throws TapError.
    void start();
    // Ends the capture; harmless when nothing runs. Samples stay until drained.
    void stop();
    // Takes everything captured so far; the buffer keeps its capacity.
    std::vector<float> drain();

    bool isRunning() const { return m_stream != nullptr; }
    // Whether the running capture leaves out Tavlo's own sounds (per-application capture), or
    // hears the whole output (the monitor). False when nothing runs.
    bool excludesOwnAudio() const;

    // From now on every captured block is also the far end of `canceller` (the meeting
    // microphone's, AudioRecorder::echoCanceller()); null stops that. Held weakly: a canceller
    // whose capture has ended is simply no longer fed.
    void setEchoCanceller(const std::shared_ptr<EchoCanceller>& canceller);

    // The warning a recording of the computer's audio shows when it has heard nothing for a while.
    static QString noSoundWarning();

private:
    struct Shared;
    struct Capture;
    void stopCapture();

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Capture> m_capture;
    std::unique_ptr<CaptureStream> m_stream;
};
