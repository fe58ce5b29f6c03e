#include "meetings/LiveMeetingAudio.h"

#include "audio/AudioRecorder.h"
#include "audio/SystemAudioTap.h"

class LiveMeetingAudio::Microphone final : public MeetingAudioSource {
public:
    Microphone(AudioRecorder& recorder, SystemAudioTap& tap, std::function<std::optional<QString>()> device)
        : m_recorder(recorder), m_tap(tap), m_device(std::move(device))
    {
    }
    std::optional<QString> start() override
    {
        try {
            m_recorder.start(m_device ? m_device() : std::nullopt, true);
        } catch (const AudioRecorder::RecorderError& e) {
            return e.description();
        }
        m_tap.setEchoCanceller(m_recorder.echoCanceller());
        return std::nullopt;
    }
    std::vector<float> drain() override { return m_recorder.drain(); }
    std::vector<float> stop() override
    {
        m_tap.setEchoCanceller(nullptr);
        return m_recorder.stop();
    }

private:
    AudioRecorder& m_recorder;
    SystemAudioTap& m_tap;
    std::function<std::optional<QString>()> m_device;
};

class LiveMeetingAudio::ComputerAudio final : public MeetingAudioSource {
public:
    explicit ComputerAudio(SystemAudioTap& tap) : m_tap(tap) {}
    std::optional<QString> start() override
    {
        try {
            m_tap.start();
        } catch (const SystemAudioTap::TapError& e) {
            return e.description();
        }
        return std::nullopt;
    }
    std::vector<float> drain() override { return m_tap.drain(); }
    std::vector<float> stop() override
    {
        m_tap.stop();
        return m_tap.drain();
    }

private:
    SystemAudioTap& m_tap;
};

LiveMeetingAudio::LiveMeetingAudio(std::function<std::optional<QString>()> microphoneUID)
    : m_tap(std::make_unique<SystemAudioTap>())
    , m_recorder(std::make_unique<AudioRecorder>())
    , m_microphone(std::make_unique<Microphone>(*m_recorder, *m_tap, std::move(microphoneUID)))
    , m_computerAudio(std::make_unique<ComputerAudio>(*m_tap))
{
}

LiveMeetingAudio::~LiveMeetingAudio() = default;

MeetingAudioSource& LiveMeetingAudio::microphone()
{
    return *m_microphone;
}

MeetingAudioSource& LiveMeetingAudio::computerAudio()
{
    return *m_computerAudio;
}
