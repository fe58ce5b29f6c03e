#pragma once

#include "speech/runtime/Kernels.h"

#include <vector>

namespace parakeet {

// The network's weights in the form the encoder and decoder compute with. Matrices stay in the
// mapped model file (F16, Q8_0 or the K-quant blocks, read in place by the shared kernels); the
// small tensors (norms, biases, the convolution kernels of the subsampling and the depthwise
// convolutions) are float copies, with each block's batch norm folded into its depthwise
// convolution.

struct Norm {
    std::vector<float> weight, bias;
};

// y = x · Wᵀ + b; `bias` empty where the layer has none. With `roundsInputs`, x is rounded to
// the precision the weights' format pairs with (see InputRounding.h); the convolution module's
// pointwise weights, which the reference engine widens to F32 on processors, meet exact inputs.
struct Dense {
    runtime::MatrixView weight;
    std::vector<float> bias;
    bool roundsInputs = true;
    const float* biasOrNull() const { return bias.empty() ? nullptr : bias.data(); }
};

// The 8× depthwise-striding subsampling: a 3×3 convolution of stride 2 from one channel to
// `channels`, then twice a depthwise 3×3 convolution of stride 2 and a pointwise one, each
// stage followed by ReLU, then a linear map of every time step's channels × remaining bands.
struct SubsamplingWeights {
    int channels = 0;
    // The first and the 1 × 1 convolutions take F16 inputs and F16 kernels, as the published
    // engine computes them whatever type the kernel is stored in; the depthwise ones stay in
    // float. With the network's `roundsInputs` off, all of them take exact values.
    std::vector<float> conv0, conv0Bias;            // channels × 3 × 3 (time, band)
    std::vector<float> depthwise1, depthwise1Bias;  // channels × 3 × 3
    Dense pointwise1;                              // channels × channels
    std::vector<float> depthwise2, depthwise2Bias;
    Dense pointwise2;
    // The 1 × 1 kernels' values as F16 (rounded where the file stores F32), for the F16 products.
    std::vector<float> pointwise1Half, pointwise2Half;
    Dense out;  // state × (channels · bands/8), inputs channel-major
};

// One FastConformer block: half-step feed-forward, relative-position self-attention, the
// convolution module, half-step feed-forward, layer norm.
struct ConformerLayer {
    Norm ff1Norm;
    Dense ff1In, ff1Out;
    Norm attentionNorm;
    Dense query, key, value, out, position;  // position has no bias
    std::vector<float> biasU, biasV;          // heads × head width
    Norm convNorm;
    Dense pointwiseIn;                       // 2·state × state: GLU gives first half × σ(second)
    std::vector<float> depthwise, depthwiseBias;  // kernel × state (tap-major), batch norm folded in
    // The taps before the fold and the batch norm's scale (its shift is depthwiseBias), for the
    // portable kernel level, which applies them one after the other as the reference engine does.
    std::vector<float> depthwiseTaps, batchNormScale;
    Dense pointwiseOut;
    Norm ff2Norm;
    Dense ff2In, ff2Out;
    Norm outNorm;
};

struct EncoderShape {
    int bands = 0;
    int state = 0;
    int heads = 0;
    int convKernel = 0;
    bool xscaling = false;  // multiply the subsampled input by √state
};

struct LstmWeights {
    runtime::MatrixView input, hidden;  // 4·width × width each, gates in the order i, f, g, o
    std::vector<float> bias;            // 4·width (both biases summed)
};

// The prediction network and the joint network of the token-and-duration transducer.
struct TransducerWeights {
    int width = 0;        // predictor width
    int vocabulary = 0;   // tokens, without the blank; the blank's id is `vocabulary`
    int jointWidth = 0;
    std::vector<int> durations;  // frames each duration output advances
    int maxSymbolsPerFrame = 10;
    runtime::MatrixView embedding;  // (vocabulary + 1) × width
    std::vector<LstmWeights> lstm;
    Dense jointEncoder;    // jointWidth × state
    Dense jointPredictor;  // jointWidth × width
    Dense jointOut;        // (vocabulary + 1 + durations) × jointWidth
};

struct Network {
    // Whether products round their inputs as the weights' formats ask (InputRounding.h); off,
    // every product takes exact float inputs (for checking against a plain reference).
    bool roundsInputs = true;
    EncoderShape shape;
    SubsamplingWeights subsampling;
    std::vector<ConformerLayer> layers;
    TransducerWeights transducer;
};

}  // namespace parakeet
