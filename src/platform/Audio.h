#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The sound server: input devices, capture streams (a microphone, or the computer's own output
// through its monitor), the default output's volume, and which applications are recording.
//
// Device queries and volume changes are made on the main thread. Capture callbacks arrive on the
// server's audio thread: they must only copy the samples and return.
struct AudioDevice {
    QString id;     // stable identifier used in settings
    QString name;   // shown to the user
    bool isDefault = false;
    bool operator==(const AudioDevice&) const = default;
};

struct CaptureRequest {
    enum class Source { Microphone, OutputMonitor };
    Source source = Source::Microphone;
    QString deviceID;             // empty: the default input (or the default output's monitor)
    bool voiceProcessing = false; // echo cancellation with other-audio ducking
    bool excludeOwnAudio = true;  // for OutputMonitor: leave out this process's own sounds
};

// Interleaved 32-bit float frames at the stream's native rate.
using CaptureCallback = std::function<void(const float* samples, int frames, int channels, int sampleRate)>;

// A running capture; destroying it stops the capture, after which no callback arrives.
class CaptureStream {
public:
    CaptureStream() = default;
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;
    virtual ~CaptureStream() = default;
    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
};

struct MicrophoneUser {
    qint64 pid = 0;
    QString bundleID;  // the application's identifier, as Workspace reports it, when known
    QString name;
    bool operator==(const MicrophoneUser&) const = default;
};

class Audio {
public:
    Audio() = default;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    virtual ~Audio() = default;

    // Whether the server accepts a recording stream from us (the microphone permission).
    virtual bool canRecord() const = 0;
    virtual QList<AudioDevice> inputDevices() const = 0;

    // Starts a capture. On failure returns null and sets `error` to a sentence saying what failed.
    virtual std::unique_ptr<CaptureStream> startCapture(const CaptureRequest& request, CaptureCallback callback,
                                                        QString* error) = 0;

    // The default output's volume, 0…1, or nothing when it cannot be read.
    virtual std::optional<float> outputVolume() const = 0;
    virtual bool setOutputVolume(float volume) = 0;

    // Applications recording from an input right now (not us, not monitors).
    virtual QList<MicrophoneUser> applicationsUsingMicrophone() const = 0;
};
