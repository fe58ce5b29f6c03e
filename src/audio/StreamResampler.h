#pragma once

#include <cstddef>
#include <vector>

struct soxr;

// Turns a stream of interleaved float frames at the capture's native rate and channel count into
// mono samples at another rate (16 kHz for recognition). Channels are averaged. The resampler
// keeps its state between blocks, so a stream cut into blocks gives the same samples as a whole;
// flush() hands out what it still holds at the end.
//
// One thread at a time: the capture thread while a capture runs, the owner after it has stopped.
class StreamResampler {
public:
    StreamResampler(int inputRate, int channels, int outputRate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // False when the resampler could not be made; process() then yields nothing.
    bool isValid() const { return m_valid; }
    int inputRate() const { return m_inputRate; }
    int channels() const { return m_channels; }

    // Converts `frames` interleaved frames and appends the output to `out`.
    void process(const float* interleaved, int frames, std::vector<float>& out);
    // Appends the samples still held back by the filter's delay.
    void flush(std::vector<float>& out);

private:
    int m_inputRate;
    int m_channels;
    int m_outputRate;
    bool m_valid = false;
    soxr* m_soxr = nullptr;  // none when the rates are equal
    std::vector<float> m_mono;
};
