#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// Removes from the microphone what the computer itself plays: during a call the other side comes
// out of the speakers and back in through the microphone, and would otherwise be transcribed twice
// (once as "Others" from the computer's audio, once as "Me"). Built on the WebRTC audio
// processing module, in this process, on 16 kHz mono float samples in 10 ms frames.
//
// The far end is what the computer plays, as the system audio tap captures it (addFarEnd). Until
// any far end has arrived the canceller only suppresses steady noise; from the first far-end
// block on it also cancels the echo, finding the delay between the two streams by itself (the
// tap hears the sound before the speakers play it, and the microphone hears it after).
//
// How a meeting connects the two: AudioRecorder::start(device, /*voiceProcessing*/ true) makes a
// fresh canceller for that capture and runs every microphone block through it; the recorder
// hands it to the tap with `tap.setEchoCanceller(mic.echoCanceller())` (before or after the tap
// starts), and from then on every block the tap captures is also added here as the far end.
// Without a tap, the microphone is only denoised.
//
// Threads: addFarEnd() from the tap's capture thread, process() and flush() from the microphone's
// capture thread (or the owner after that capture ended). All processing happens in process(),
// which first feeds the far end gathered meanwhile, so the processing module is only ever used
// from one thread at a time; the far-end queue is guarded by a lock held only to append or take.
class EchoCanceller {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrame = kSampleRate / 100;  // 10 ms, the processing module's unit
    // Far end kept waiting for the microphone at most (seconds): older sound can no longer be
    // in the microphone's echo, and a stalled microphone must not make the queue grow forever.
    static constexpr double kMaxFarEndBacklog = 1.0;

    EchoCanceller();
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // False when the processing module could not be made; process() then passes samples through.
    bool isValid() const { return bool(m_apm); }

    // Adds what the computer played (16 kHz mono).
    void addFarEnd(const float* samples, std::size_t count);
    void addFarEnd(const std::vector<float>& samples) { addFarEnd(samples.data(), samples.size()); }

    // Cleans microphone samples (16 kHz mono) and appends the result to `out`. Output comes in
    // whole 10 ms frames, so up to 159 samples wait in the canceller for the next call.
    void process(const float* samples, std::size_t count, std::vector<float>& out);
    // Appends what still waits for a whole frame (processed, padded with silence and cut back).
    void flush(std::vector<float>& out);

    // Whether any far end has arrived (echo cancellation is on).
    bool hasFarEnd() const;

private:
    void processFrame(float* frame);
    void feedFarEnd();

    struct Module;
    std::unique_ptr<Module> m_apm;

    mutable std::mutex m_farLock;
    std::vector<float> m_farQueue;  // guarded by m_farLock
    bool m_farSeen = false;         // guarded by m_farLock

    // Processing thread only.
    bool m_cancelling = false;
    std::vector<float> m_farFrames;
    std::vector<float> m_pending;
};
