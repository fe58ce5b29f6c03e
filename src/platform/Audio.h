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
    // For an OutputMonitor capture: whether this process's own sounds are left out (the server
    // let us record each other application's playback), or the whole output is heard.
    virtual bool excludesOwnAudio() const { return false; }
};

// An output device's volume: one level per channel, 1 being the device's nominal full volume.
// Servers allow more than 1, and channels may differ (a balance); scaling every channel by one
// factor keeps the balance.
struct OutputVolume {
    QString device;          // the output's stable identifier
    QList<float> channels;   // in the device's channel order
    bool operator==(const OutputVolume&) const = default;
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

    // The volume of the output named `device` (empty: the default output), or nothing when it
    // cannot be read or that output does not exist.
    virtual std::optional<OutputVolume> outputVolume(const QString& device) const = 0;
    // Sets the channels of the output named by `volume.device`, whether or not it is still the
    // default. False when that output is gone or the server refuses. A channel count that no
    // longer matches the device's sets every channel to the loudest level given.
    virtual bool setOutputVolume(const OutputVolume& volume) = 0;

    // Applications recording from an input right now (not us, not monitors).
    virtual QList<MicrophoneUser> applicationsUsingMicrophone() const = 0;
};
