#include "speech/whisper/Encoder.h"

#include "speech/runtime/Error.h"
#include "speech/runtime/ThreadPool.h"
#include "speech/whisper/Ops.h"
#include "speech/whisper/Runtime.h"

#include <algorithm>

namespace whisper {

std::vector<float> Encoder::run(const std::vector<float>& mel, int frames, ThreadPool* pool,
                                const Observer& observe)
{
    const Hyperparameters& h = model_.hparams();
    const int bands = h.melBands;
    const int state = h.audioState;
    if (frames <= 0 || frames % 2 != 0 || frames > 2 * h.audioContext
        || mel.size() != std::size_t(bands) * std::size_t(frames))
        throw Error("The encoder got a spectrogram of the wrong size.");
    const int positions = frames / 2;

    // The working area: the blocks' nine rows-by-state buffers, which also hold the first
    // convolution's output (two rows per position) and either convolution's input columns.
    const std::size_t n = std::size_t(positions) * std::size_t(state);
    const std::size_t conv1Columns = std::size_t(frames) * std::size_t(bands) * 3;
    work_.resize(std::max(9 * n, 2 * n + std::max(conv1Columns, 3 * n)));
    float* const h1 = work_.data();
    float* const columns = h1 + 2 * n;

    // conv1: kernel 3, padding 1, stride 1, as a product of (frame × channel·tap) rows.
    for (int t = 0; t < frames; ++t) {
        float* row = columns + std::size_t(t) * std::size_t(bands) * 3;
        for (int c = 0; c < bands; ++c)
            for (int k = 0; k < 3; ++k) {
                const int src = t + k - 1;
                row[c * 3 + k] = src < 0 || src >= frames ? 0.0f : mel[std::size_t(c) * std::size_t(frames) + std::size_t(src)];
            }
    }
    ops::linear(columns, frames, model_.conv1, h1, pool);
    ops::gelu(h1, 2 * n, pool);

    // conv2: kernel 3, padding 1, stride 2.
    for (int t = 0; t < positions; ++t) {
        float* row = columns + std::size_t(t) * std::size_t(state) * 3;
        for (int k = 0; k < 3; ++k) {
            const int src = 2 * t + k - 1;
            if (src < 0 || src >= frames) {
                for (int c = 0; c < state; ++c)
                    row[c * 3 + k] = 0.0f;
                continue;
            }
            const float* in = h1 + std::size_t(src) * std::size_t(state);
            for (int c = 0; c < state; ++c)
                row[c * 3 + k] = in[c];
        }
    }
    std::vector<float>& x = x_;
    x.resize(n);
    ops::linear(columns, positions, model_.conv2, x.data(), pool);
    ops::gelu(x.data(), x.size(), pool);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += model_.audioPositions[i];
    if (observe)
        observe("conv", -1, x);

    float* const norm = work_.data();
    float* const q = norm + n;
    float* const k = q + n;
    float* const v = k + n;
    float* const attended = v + n;
    float* const hidden = attended + n;  // 4n
    for (std::size_t layer = 0; layer < model_.encoderBlocks.size(); ++layer) {
        const EncoderBlock& b = model_.encoderBlocks[layer];
        ops::layerNorm(x.data(), positions, state, b.attentionNorm, norm, pool);
        ops::linear(norm, positions, b.attention.query, q, pool);
        ops::linear(norm, positions, b.attention.key, k, pool);
        ops::linear(norm, positions, b.attention.value, v, pool);
        ops::attention(q, positions, k, v, positions, state, h.audioHeads, -1, attended, pool);
        ops::linear(attended, positions, b.attention.out, x.data(), pool, true);
        if (observe)
            observe("attention", int(layer), x);

        ops::layerNorm(x.data(), positions, state, b.mlpNorm, norm, pool);
        ops::linear(norm, positions, b.mlpIn, hidden, pool);
        ops::gelu(hidden, n * 4, pool);
        ops::linear(hidden, positions, b.mlpOut, x.data(), pool, true);
        if (observe)
            observe("block", int(layer), x);
    }
    ops::layerNorm(x.data(), positions, state, model_.encoderNorm, x.data(), pool);
    if (observe)
        observe("norm", -1, x);
    return x;
}

}  // namespace whisper
