#include "dictation/MicrophoneRecorder.h"

bool MicrophoneRecorder::start(const std::optional<QString>& deviceID, QString* error)
{
    try {
        m_recorder.start(deviceID, false);
        return true;
    } catch (const AudioRecorder::RecorderError& failure) {
        if (error)
            *error = failure.description();
        return false;
    }
}

std::vector<float> MicrophoneRecorder::stop()
{
    return m_recorder.stop();
}

std::vector<float> MicrophoneRecorder::recordedSince(std::size_t offset) const
{
    return m_recorder.copySince(offset);
}

void MicrophoneRecorder::setLevelHandler(std::function<void(float)> handler)
{
    m_recorder.setOnLevel(std::move(handler));
}
