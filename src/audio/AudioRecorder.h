#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class CaptureStream;
class EchoCanceller;

// Captures the microphone into one growing buffer of 16 kHz mono float samples, the only format
// the speech engine is given (a recording's duration is its sample count ÷ 16000). While it runs
// it reports a loudness between 0 and 1 at most about twenty times a second.
//
// The dictation controller keeps one and takes everything at the end with stop(), reading the
// recording so far with copySince() while it runs; the meeting recorder keeps another and takes
// what has come so far with drain() every few seconds.
//
// start(), stop(), drain(), copySince() and setOnLevel() are main-thread calls. The capture callback runs on
// the sound server's thread: it converts the block (the resampler belongs to that capture alone),
// appends under a lock and posts the level to the main thread; it never waits on the main thread.
// Stopping ends the capture and waits for its callback before anything it uses is released.
class AudioRecorder {
public:
    static constexpr int kSampleRate = 16000;
    // Levels are published at most this often (seconds).
    static constexpr double kLevelInterval = 0.045;

    class RecorderError : public std::runtime_error {
    public:
        enum class Kind {
            NoInput,        // "No microphone input is available."
            CaptureFailed,  // the sound server's own words
        };
        static RecorderError noInput();
        static RecorderError captureFailed(const QString& message);
        Kind kind() const { return m_kind; }
        QString description() const { return m_description; }

    private:
        RecorderError(Kind kind, const QString& description);
        Kind m_kind;
        QString m_description;
    };

    AudioRecorder();
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Receives each published level (0…1) on the main thread. Without one no level is computed.
    void setOnLevel(std::function<void(float)> onLevel);

    // Stops any running capture, empties the buffer and starts capturing from the input whose UID
    // is `deviceUID` (the default input when none is given or none has that UID).
    // `voiceProcessing` asks for echo cancellation (meetings): every block then goes through a
    // fresh EchoCanceller, which only denoises until a far end is added to it (see
    // echoCanceller()). Throws RecorderError: noInput when the input has no usable format,
    // captureFailed with the server's words when it cannot start.
    void start(const std::optional<QString>& deviceUID, bool voiceProcessing);

    // The echo canceller of the running voice-processing capture, null otherwise. The meeting
    // recorder hands it to the system audio tap (SystemAudioTap::setEchoCanceller), whose audio
    // is the echo to remove.
    std::shared_ptr<EchoCanceller> echoCanceller() const;

    // Stops the capture and takes everything recorded since the last start, stop or drain.
    // Harmless when nothing runs.
    std::vector<float> stop();

    // Takes everything recorded so far without stopping; the buffer keeps its capacity.
    std::vector<float> drain();

    // A copy of what was recorded after the first `offset` samples since the last start, stop or
    // drain, leaving the buffer as it is: the live words read the recording so far this way, a
    // piece at a time. Empty when nothing came in after `offset`.
    std::vector<float> copySince(std::size_t offset) const;

    bool isRecording() const { return m_stream != nullptr; }

    // The level of one chunk: RMS in dBFS mapped linearly from −55 dB (0) to −10 dB (1), clamped.
    static float normalisedLevel(const float* samples, std::size_t count);
    static float normalisedLevel(const std::vector<float>& samples)
    {
        return normalisedLevel(samples.data(), samples.size());
    }

private:
    struct Shared;
    struct Capture;
    void stopCapture();

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Capture> m_capture;
    std::unique_ptr<CaptureStream> m_stream;
};
