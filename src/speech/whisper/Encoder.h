#pragma once

#include "speech/whisper/Model.h"

#include <functional>
#include <vector>

namespace whisper {

// The audio encoder: two convolutions with GELU (the second halving the frame rate), sinusoidal
// positions, pre-norm transformer blocks, and a final norm.
class Encoder {
public:
    explicit Encoder(const Model& model) : model_(model) {}

    // Called after each stage with its output (positions × state): "conv" once, then for each
    // layer "attention" (its first half) and "block", then "norm". For checking against a
    // reference layer by layer, and for stopping a cancelled pass within half a layer.
    using Observer = std::function<void(const char* stage, int layer, const std::vector<float>& x)>;

    // `mel` is bands × frames (frames even, at most twice the audio context); the result is
    // frames/2 rows of the audio state.
    std::vector<float> run(const std::vector<float>& mel, int frames, ThreadPool* pool,
                           const Observer& observe = {});

private:
    const Model& model_;
    // The activations and one working area for everything else, kept between windows (fresh
    // buffers would cost page faults and clearing on every pass). The convolutions and the
    // blocks take turns in the working area.
    std::vector<float> x_, work_;
};

}  // namespace whisper
