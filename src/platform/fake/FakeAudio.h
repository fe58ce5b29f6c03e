#pragma once

#include "platform/Audio.h"

#include <QList>
#include <QMap>

#include <mutex>

// A sound server in memory. Tests feed samples into running captures with feed(), which calls
// the capture callback on the calling thread as an audio thread would.
class FakeAudio final : public Audio {
public:
    bool canRecord() const override { return recordingAllowed; }
    QList<AudioDevice> inputDevices() const override { return devices; }
    std::unique_ptr<CaptureStream> startCapture(const CaptureRequest& request, CaptureCallback callback,
                                                QString* error) override;
    std::optional<OutputVolume> outputVolume(const QString& device) const override;
    bool setOutputVolume(const OutputVolume& volume) override;
    QList<MicrophoneUser> applicationsUsingMicrophone() const override { return microphoneUsers; }

    // Sends interleaved frames to every running capture of `source`.
    void feed(CaptureRequest::Source source, const std::vector<float>& interleaved);
    int runningCaptures() const;

    bool recordingAllowed = true;
    QList<AudioDevice> devices;
    // Output devices by name with their channel volumes, and which one is the default. A default
    // that is not among the outputs (or `outputReadable` false) reads as no volume.
    QMap<QString, QList<float>> outputs{{QStringLiteral("speakers"), {1.0f, 1.0f}}};
    QString defaultOutput = QStringLiteral("speakers");
    bool outputReadable = true;
    QList<OutputVolume> volumeChanges;  // every successful set, in order
    QList<MicrophoneUser> microphoneUsers;
    QList<CaptureRequest> requests;
    QString failCapture;          // non-empty: startCapture fails with this error
    int nativeRate = 48000;
    int nativeChannels = 1;
    // Whether an OutputMonitor capture asking to leave out our own sounds gets that (a server
    // that records each application), or the whole output.
    bool perApplicationCapture = true;

private:
    class Stream;
    struct Live {
        CaptureRequest request;
        CaptureCallback callback;
        int rate;
        int channels;
        bool excludesOwnAudio;
    };
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<Live>> m_live;
};
