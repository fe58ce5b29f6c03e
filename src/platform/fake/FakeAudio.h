#pragma once

#include "platform/Audio.h"

#include <QList>

#include <mutex>

// A sound server in memory. Tests feed samples into running captures with feed(), which calls
// the capture callback on the calling thread as an audio thread would.
class FakeAudio final : public Audio {
public:
    bool canRecord() const override { return recordingAllowed; }
    QList<AudioDevice> inputDevices() const override { return devices; }
    std::unique_ptr<CaptureStream> startCapture(const CaptureRequest& request, CaptureCallback callback,
                                                QString* error) override;
    std::optional<float> outputVolume() const override { return volume; }
    bool setOutputVolume(float value) override;
    QList<MicrophoneUser> applicationsUsingMicrophone() const override { return microphoneUsers; }

    // Sends interleaved frames to every running capture of `source`.
    void feed(CaptureRequest::Source source, const std::vector<float>& interleaved);
    int runningCaptures() const;

    bool recordingAllowed = true;
    QList<AudioDevice> devices;
    std::optional<float> volume = 1.0f;
    QList<float> volumeChanges;
    QList<MicrophoneUser> microphoneUsers;
    QList<CaptureRequest> requests;
    QString failCapture;          // non-empty: startCapture fails with this error
    int nativeRate = 48000;
    int nativeChannels = 1;

private:
    class Stream;
    struct Live {
        CaptureRequest request;
        CaptureCallback callback;
        int rate;
        int channels;
    };
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<Live>> m_live;
};
