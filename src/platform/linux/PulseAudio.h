#pragma once

#include "platform/Audio.h"

#include <memory>

class PulseConnection;

// The sound server through the PulseAudio client API (PipeWire serves it too).
//
// Inputs are the server's sources less the monitors of its sinks; a device's identifier is the
// source name, its name the description the server shows. Capture streams deliver 32-bit float
// frames at the source's own rate and channel count. A capture of the computer's output with
// `excludeOwnAudio` records each other application's playback (PulseOutputCapture); where the
// server refuses that, or without `excludeOwnAudio`, it records the default output's monitor,
// which hears our own sounds too. `voiceProcessing` is left to the caller's own echo canceller
// (EchoCanceller in the audio subsystem). The output volume is the default sink's, channel by channel, named by the sink's
// name; 1 is the server's normal volume (PA_VOLUME_NORM), and levels above it are kept.
//
// Every query waits at most two seconds for the server. Main thread only, except the capture
// callbacks, which run on the server connection's thread.
class PulseAudio final : public Audio {
public:
    explicit PulseAudio(std::shared_ptr<PulseConnection> connection);
    ~PulseAudio() override;

    bool canRecord() const override;
    QList<AudioDevice> inputDevices() const override;
    std::unique_ptr<CaptureStream> startCapture(const CaptureRequest& request, CaptureCallback callback,
                                                QString* error) override;
    std::optional<OutputVolume> outputVolume(const QString& device) const override;
    bool setOutputVolume(const OutputVolume& volume) override;
    QList<MicrophoneUser> applicationsUsingMicrophone() const override;

private:
    std::shared_ptr<PulseConnection> m_connection;
};
