#pragma once

#include "speech/parakeet/Network.h"

#include <functional>
#include <vector>

namespace runtime {
class ThreadPool;
}

namespace parakeet {

// The FastConformer encoder: the 8× depthwise-striding subsampling of the features, then the
// conformer blocks (half-step feed-forward with SiLU, relative-position multi-head
// self-attention in the Transformer-XL form, the convolution module — pointwise, GLU, depthwise
// with the folded batch norm, SiLU, pointwise — the second half-step feed-forward, layer norm),
// all on the runtime's thread pool and kernels.
class Encoder {
public:
    explicit Encoder(const Network& network) : network_(network) {}

    // Called after each stage with its output (positions × state): "subsampling" once, then for
    // each block the residual after each of its parts ("feed-forward 1", "attention",
    // "convolution", "feed-forward 2") and its output ("layer"). For checking against a
    // reference, part by part.
    using Observer = std::function<void(const char* stage, int layer, const std::vector<float>& x)>;

    // Positions the encoder makes of `frames` feature frames: three halvings, each ⌊(n − 1)/2⌋ + 1.
    static int positions(int frames);

    // `features` is bands × frames (the frontend's layout); the result is positions(frames) rows
    // of the state width. Returns nothing when `cancelled` (checked between blocks) says so.
    std::vector<float> run(const std::vector<float>& features, int frames, runtime::ThreadPool* pool,
                           const Observer& observe = {}, const std::function<bool()>& cancelled = {});

private:
    void subsample(const float* features, int frames, runtime::ThreadPool* pool);
    // One of the subsampling's 1 × 1 convolutions and the ReLU after it: through `linear`, or with
    // inputs rounded to F16 against `halfKernel` (SubsamplingWeights) where that is not empty.
    void pointwise(const float* x, int rows, const Dense& l, const std::vector<float>& halfKernel, float* y,
                   runtime::ThreadPool* pool);
    void layer(const ConformerLayer& l, int index, int positions, runtime::ThreadPool* pool, const Observer& observe);
    void attention(const ConformerLayer& l, const float* norm, int positions, runtime::ThreadPool* pool);
    // y = alpha · (x · Wᵀ + b), or added to y with `accumulate`.
    void linear(const float* x, int rows, const Dense& l, float* y, runtime::ThreadPool* pool, float alpha = 1.0f,
                bool accumulate = false) const;

    const Network& network_;
    // Activations and working areas, kept between runs (fresh buffers would cost page faults).
    std::vector<float> x_, norm_, hidden_, q_, k_, v_, p_, vt_, attended_, positionTable_, image_, image2_,
        halfFeatures_, halfInputs_;
};

}  // namespace parakeet
