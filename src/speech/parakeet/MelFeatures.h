#pragma once

#include <cstddef>
#include <vector>

namespace runtime {
class ThreadPool;
}

namespace parakeet {

// The frontend's settings as a model file states them. The defaults are those Parakeet TDT 0.6B
// was trained with.
struct FrontendConfig {
    int sampleRate = 16000;
    int bands = 128;
    int fftSize = 512;
    int windowLength = 400;  // samples (25 ms)
    int hop = 160;           // samples (10 ms)
    double preEmphasis = 0.97;  // 0 turns it off
    double minFrequency = 0;
    double maxFrequency = 8000;
};

// The log-mel features these models were trained on, as NeMo's mel preprocessor computes them at
// inference (no dither):
//
//  - pre-emphasis y[i] = x[i] − 0.97·x[i−1] (y[0] = x[0]);
//  - fftSize/2 zeros at both ends of the signal (torch.stft's constant padding), so frame t is
//    centred on sample t·hop and N samples give N/hop + 1 frames, of which the utterance is the
//    first N/hop: the last, centred past the end, is padding, set to zero after normalisation;
//  - a symmetric Hann window of windowLength samples (NeMo asks torch for periodic=False),
//    centred in the fftSize-point transform and zero outside;
//  - the power spectrum (magnitude squared) through a Slaney-style triangular filterbank with
//    area normalisation, as librosa makes it;
//  - the natural log of each band plus a guard of 2⁻²⁴;
//  - per-feature normalisation over the utterance: each band minus its mean over the N/hop
//    frames, divided by its standard deviation (the unbiased estimate, n − 1) plus 1e-5.
//
// The transform and the statistics run in double precision, the filterbank and the log in float.
class MelFeatures {
public:
    explicit MelFeatures(const FrontendConfig& config = {});

    const FrontendConfig& config() const { return config_; }
    int bands() const { return config_.bands; }
    // The filterbank, bands × (fftSize/2 + 1), row-major.
    const std::vector<float>& filterbank() const { return filterbank_; }
    const std::vector<double>& window() const { return window_; }

    // Frames for `count` samples: count/hop + 1; 0 when there is too little audio to normalise
    // (fewer than two hops).
    int frames(std::size_t count) const;

    struct Result {
        int bands = 0;
        int frames = 0;
        std::vector<float> values;  // bands × frames, row-major (one row per band)
    };
    // Features of `count` samples (16 kHz mono); no frames when frames(count) is 0. With a pool
    // the frames' transforms are shared out among its threads.
    Result compute(const float* samples, std::size_t count, runtime::ThreadPool* pool = nullptr) const;

private:
    FrontendConfig config_;
    int bins_;
    std::vector<double> window_;       // fftSize values
    std::vector<float> filterbank_;    // bands × bins
    std::vector<std::pair<int, int>> ranges_;  // per band: its first and past-last non-zero bin
    std::vector<double> cosTable_, sinTable_;  // each stage's twiddles, the stage of length L at L/2 − 1
    std::vector<int> bitReversed_;
};

// The Slaney-style mel filterbank librosa makes with norm="slaney" (linear below 1 kHz,
// logarithmic above; each triangle scaled to unit area): bands × (fftSize/2 + 1), row-major.
std::vector<float> slaneyFilterbank(int sampleRate, int fftSize, int bands, double minFrequency, double maxFrequency);

}  // namespace parakeet
