#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace whisper {

// Log-mel spectrogram exactly as Whisper computes it: the audio gets 30 s of silence appended,
// is framed with a periodic 400-sample Hann window every 160 samples (frames centred, with the
// start reflected), each frame's power spectrum (201 bins) goes through the mel filterbank, then
// log10 with a floor of 1e-10, clamped to (maximum − 8), and scaled as (x + 4) / 4. The last
// frame of the centred transform is dropped, so N samples give (N + 480000) / 160 frames.
class MelSpectrogram {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFftSize = 400;
    static constexpr int kHop = 160;
    static constexpr int kBins = kFftSize / 2 + 1;
    static constexpr int kWindowSamples = 30 * kSampleRate;
    static constexpr int kWindowFrames = kWindowSamples / kHop;

    // `filterbank` is bands × 201, row-major.
    MelSpectrogram(std::vector<float> filterbank, int bands);

    int bands() const { return bands_; }

    struct Result {
        int bands = 0;
        int frames = 0;
        std::vector<float> values;  // bands × frames, row-major (one row per band)
    };
    // The spectrogram of `count` samples, with up to `maxFrames` frames kept (all when negative);
    // the clamp uses the maximum over every frame, kept or not.
    Result compute(const float* samples, std::size_t count, int maxFrames = -1, int threads = 1) const;

private:
    std::vector<float> filterbank_;
    int bands_;
    std::vector<std::pair<int, int>> ranges_;  // per band: the bins from first to last non-zero
};

}  // namespace whisper
