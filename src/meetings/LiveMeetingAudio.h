#pragma once

#include "meetings/MeetingAudioSource.h"

#include <functional>
#include <memory>
#include <optional>

class AudioRecorder;
class SystemAudioTap;

// The two real streams of a meeting: the meeting's own microphone capture (separate from
// dictation's), with echo cancellation whose far end is the computer's audio, and the system
// audio tap. The microphone's canceller is handed to the tap each time the microphone starts, so
// the other side's voice coming back through the microphone is removed before recognition.
//
// Main thread only (see AudioRecorder and SystemAudioTap for their capture threads).
class LiveMeetingAudio {
public:
    // `microphoneUID` gives the chosen input at every start (nothing: the default input).
    explicit LiveMeetingAudio(std::function<std::optional<QString>()> microphoneUID);
    ~LiveMeetingAudio();
    LiveMeetingAudio(const LiveMeetingAudio&) = delete;
    LiveMeetingAudio& operator=(const LiveMeetingAudio&) = delete;

    MeetingAudioSource& microphone();
    MeetingAudioSource& computerAudio();

private:
    class Microphone;
    class ComputerAudio;
    std::unique_ptr<SystemAudioTap> m_tap;
    std::unique_ptr<AudioRecorder> m_recorder;
    std::unique_ptr<Microphone> m_microphone;
    std::unique_ptr<ComputerAudio> m_computerAudio;
};
