#include "speech/whisper/Encoder.h"

#include "speech/whisper/Error.h"
#include "speech/whisper/Ops.h"
#include "speech/whisper/ThreadPool.h"

namespace whisper {

std::vector<float> Encoder::run(const std::vector<float>& mel, int frames, ThreadPool* pool,
                                const Observer& observe) const
{
    const Hyperparameters& h = model_.hparams();
    const int bands = h.melBands;
    const int state = h.audioState;
    if (frames <= 0 || frames % 2 != 0 || frames > 2 * h.audioContext
        || mel.size() != std::size_t(bands) * std::size_t(frames))
        throw Error("The encoder got a spectrogram of the wrong size.");
    const int positions = frames / 2;

    // conv1: kernel 3, padding 1, stride 1, as a product of (frame × channel·tap) rows.
    std::vector<float> columns(std::size_t(frames) * std::size_t(bands) * 3);
    for (int t = 0; t < frames; ++t) {
        float* row = columns.data() + std::size_t(t) * std::size_t(bands) * 3;
        for (int c = 0; c < bands; ++c)
            for (int k = 0; k < 3; ++k) {
                const int src = t + k - 1;
                row[c * 3 + k] = src < 0 || src >= frames ? 0.0f : mel[std::size_t(c) * std::size_t(frames) + std::size_t(src)];
            }
    }
    std::vector<float> h1(std::size_t(frames) * std::size_t(state));
    ops::linear(columns.data(), frames, model_.conv1, h1.data(), pool);
    ops::gelu(h1.data(), h1.size());

    // conv2: kernel 3, padding 1, stride 2.
    columns.assign(std::size_t(positions) * std::size_t(state) * 3, 0.0f);
    for (int t = 0; t < positions; ++t) {
        float* row = columns.data() + std::size_t(t) * std::size_t(state) * 3;
        for (int k = 0; k < 3; ++k) {
            const int src = 2 * t + k - 1;
            if (src < 0 || src >= frames)
                continue;
            const float* in = h1.data() + std::size_t(src) * std::size_t(state);
            for (int c = 0; c < state; ++c)
                row[c * 3 + k] = in[c];
        }
    }
    std::vector<float> x(std::size_t(positions) * std::size_t(state));
    ops::linear(columns.data(), positions, model_.conv2, x.data(), pool);
    ops::gelu(x.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += model_.audioPositions[i];
    columns = {};
    h1 = {};
    if (observe)
        observe("conv", -1, x);

    const std::size_t n = x.size();
    std::vector<float> norm(n), q(n), k(n), v(n), attended(n), hidden(n * 4);
    for (std::size_t layer = 0; layer < model_.encoderBlocks.size(); ++layer) {
        const EncoderBlock& b = model_.encoderBlocks[layer];
        ops::layerNorm(x.data(), positions, state, b.attentionNorm, norm.data());
        ops::linear(norm.data(), positions, b.attention.query, q.data(), pool);
        ops::linear(norm.data(), positions, b.attention.key, k.data(), pool);
        ops::linear(norm.data(), positions, b.attention.value, v.data(), pool);
        ops::attention(q.data(), positions, k.data(), v.data(), positions, state, h.audioHeads, -1, attended.data(),
                       pool);
        ops::linear(attended.data(), positions, b.attention.out, x.data(), pool, true);

        ops::layerNorm(x.data(), positions, state, b.mlpNorm, norm.data());
        ops::linear(norm.data(), positions, b.mlpIn, hidden.data(), pool);
        ops::gelu(hidden.data(), hidden.size());
        ops::linear(hidden.data(), positions, b.mlpOut, x.data(), pool, true);
        if (observe)
            observe("block", int(layer), x);
    }
    ops::layerNorm(x.data(), positions, state, model_.encoderNorm, x.data());
    if (observe)
        observe("norm", -1, x);
    return x;
}

}  // namespace whisper
