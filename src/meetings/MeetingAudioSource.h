#pragma once

#include <QString>

#include <optional>
#include <vector>

// One stream the meeting recorder listens to: the microphone ("Me") or the computer's own output
// ("Others"). The real sources wrap the microphone recorder and the system audio tap; tests feed
// buffers of their own.
//
// Main thread only. Captures fill their buffers on their own threads; drain() and stop() take
// what has arrived so far, as 16 kHz mono float samples.
class MeetingAudioSource {
public:
    MeetingAudioSource() = default;
    MeetingAudioSource(const MeetingAudioSource&) = delete;
    MeetingAudioSource& operator=(const MeetingAudioSource&) = delete;
    virtual ~MeetingAudioSource() = default;

    // Starts capturing (again from an empty buffer). Returns nothing on success, or the sentence
    // saying why the capture could not start.
    virtual std::optional<QString> start() = 0;
    // Takes everything captured since the last start, drain or stop, and keeps capturing.
    virtual std::vector<float> drain() = 0;
    // Ends the capture and takes what is left. Harmless when nothing runs.
    virtual std::vector<float> stop() = 0;
};
