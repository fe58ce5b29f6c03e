#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

// The microphone as the dictation controller uses it: start on a chosen input, take every sample
// when the recording ends, and read the recording so far while it runs (for the live words).
// Samples are 16 kHz mono floats. The audio recorder implements it.
//
// Main thread only; the level handler is called on the main thread.
class DictationRecorder {
public:
    DictationRecorder() = default;
    DictationRecorder(const DictationRecorder&) = delete;
    DictationRecorder& operator=(const DictationRecorder&) = delete;
    virtual ~DictationRecorder() = default;

    // Starts capturing from the input `deviceID` (nothing: the default input), without voice
    // processing. On failure returns false with the user-facing sentence in `error` ("No microphone
    // input is available.").
    virtual bool start(const std::optional<QString>& deviceID, QString* error) = 0;
    // Stops capturing and hands over every sample recorded since start(); empty when not recording.
    virtual std::vector<float> stop() = 0;
    // A copy of the samples recorded after the first `offset` since start(), without stopping;
    // empty when nothing came after them or nothing records. A recorder that cannot be read
    // while it runs answers empty, and no live words are shown.
    virtual std::vector<float> recordedSince(std::size_t offset) const
    {
        (void)offset;
        return {};
    }
    // Receives the live input level (0…1) while recording.
    virtual void setLevelHandler(std::function<void(float)> handler) = 0;
};
