#pragma once

#include "audio/AudioRecorder.h"
#include "dictation/DictationRecorder.h"

// The dictation controller's microphone: the audio recorder at 16 kHz mono, started without
// voice processing. Main thread only.
class MicrophoneRecorder final : public DictationRecorder {
public:
    bool start(const std::optional<QString>& deviceID, QString* error) override;
    std::vector<float> stop() override;
    std::vector<float> recordedSince(std::size_t offset) const override;
    void setLevelHandler(std::function<void(float)> handler) override;

    AudioRecorder& recorder() { return m_recorder; }

private:
    AudioRecorder m_recorder;
};
