#include "speech/parakeet/Decoder.h"

#include "speech/runtime/Error.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/TensorType.h"
#include "speech/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace parakeet {

namespace {

float sigmoid(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}

int argmax(const float* x, int n)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (x[i] > x[best])
            best = i;
    return best;
}

void linear(const float* x, const Dense& l, float* y, runtime::ThreadPool* pool, bool accumulate = false)
{
    runtime::matmul(x, 1, l.weight.cols, l.weight, l.biasOrNull(), y, l.weight.rows, pool, 1.0f, accumulate);
}

}  // namespace

std::vector<Token> greedyTransducer(int frames, int blank, int maxSymbolsPerFrame, const std::function<Choice(int frame)>& choose,
                                   const std::function<bool()>& cancelled, long* steps)
{
    std::vector<Token> tokens;
    int frame = 0, symbols = 0;
    // A bound no real decoding approaches: every frame emitting its maximum and a little more.
    const long limit = long(frames) * long(std::max(1, maxSymbolsPerFrame) + 1) + 1024;
    long step = 0;
    for (; frame < frames && step < limit; ++step) {
        if ((step & 15) == 0 && cancelled && cancelled())
            break;
        const Choice c = choose(frame);
        if (c.token != blank)
            tokens.push_back({c.token, frame, c.duration});
        frame += std::max(0, c.duration);
        ++symbols;
        if (c.duration > 0) {
            symbols = 0;
        } else if (c.token == blank || maxSymbolsPerFrame <= 0 || symbols >= maxSymbolsPerFrame) {
            ++frame;
            symbols = 0;
        }
    }
    if (steps)
        *steps = step;
    return tokens;
}

Decoder::State Decoder::startState() const
{
    const TransducerWeights& w = network_.transducer;
    State s;
    s.h.assign(w.lstm.size(), std::vector<float>(std::size_t(w.width), 0.0f));
    s.c = s.h;
    return s;
}

const std::vector<float>& Decoder::predict(int token, const State& from, State& to, runtime::ThreadPool* pool)
{
    const TransducerWeights& w = network_.transducer;
    const int width = w.width;
    input_.assign(std::size_t(width), 0.0f);
    if (token >= 0)
        runtime::dequantizeRow(w.embedding.type, w.embedding.row(token), input_.data(), std::size_t(width));
    to.h.resize(w.lstm.size());
    to.c.resize(w.lstm.size());
    gates_.resize(4 * std::size_t(width));
    for (std::size_t layer = 0; layer < w.lstm.size(); ++layer) {
        const LstmWeights& l = w.lstm[layer];
        // The two products' sum, then the bias, as the reference engine adds them.
        runtime::matmul(input_.data(), 1, width, l.input, nullptr, gates_.data(), 4 * width, pool);
        runtime::matmul(from.h[layer].data(), 1, width, l.hidden, nullptr, gates_.data(), 4 * width, pool, 1.0f, true);
        for (int i = 0; i < 4 * width; ++i)
            gates_[std::size_t(i)] += l.bias[std::size_t(i)];
        std::vector<float>& h = to.h[layer];
        std::vector<float>& c = to.c[layer];
        h.resize(std::size_t(width));
        c.resize(std::size_t(width));
        const std::vector<float>& previous = from.c[layer];
        for (int i = 0; i < width; ++i) {
            const float in = sigmoid(gates_[std::size_t(i)]);
            const float forget = sigmoid(gates_[std::size_t(width + i)]);
            const float cell = std::tanh(gates_[std::size_t(2 * width + i)]);
            const float out = sigmoid(gates_[std::size_t(3 * width + i)]);
            c[std::size_t(i)] = forget * previous[std::size_t(i)] + in * cell;
            h[std::size_t(i)] = out * std::tanh(c[std::size_t(i)]);
        }
        input_ = h;
    }
    return to.h.back();
}

void Decoder::joint(const float* encoderRow, const float* prediction, std::vector<float>& logits, runtime::ThreadPool* pool)
{
    const TransducerWeights& w = network_.transducer;
    hidden_.resize(std::size_t(w.jointWidth));
    linear(encoderRow, w.jointEncoder, hidden_.data(), pool);
    linear(prediction, w.jointPredictor, hidden_.data(), pool, true);
    for (float& v : hidden_)
        v = std::max(v, 0.0f);
    logits.resize(std::size_t(w.jointOut.weight.rows));
    linear(hidden_.data(), w.jointOut, logits.data(), pool);
}

std::vector<Token> Decoder::run(const std::vector<float>& encoded, int frames, runtime::ThreadPool* pool,
                                const std::function<bool()>& cancelled)
{
    const TransducerWeights& w = network_.transducer;
    const int state = network_.shape.state;
    const int J = w.jointWidth;
    if (frames < 0 || encoded.size() != std::size_t(frames) * std::size_t(state))
        throw runtime::Error("The decoder got encoder output of the wrong size.");
    steps_ = 0;
    if (frames == 0)
        return {};

    // Every frame's encoder projection at once (a product of many rows), the prediction
    // network's projection once per emitted token.
    encoderProjection_.resize(std::size_t(frames) * std::size_t(J));
    runtime::matmulLanes(encoded.data(), frames, state, w.jointEncoder.weight, w.jointEncoder.biasOrNull(),
                         encoderProjection_.data(), J, pool);
    const int tokenClasses = w.vocabulary + 1;
    const int durationClasses = int(w.durations.size());
    State committed = startState(), candidate = startState();
    std::vector<float> predictorProjection(static_cast<std::size_t>(J)), logits(static_cast<std::size_t>(w.jointOut.weight.rows));
    int last = -1;
    bool stale = true;
    const auto choose = [&](int frame) {
        if (stale) {
            const std::vector<float>& g = predict(last, committed, candidate, pool);
            linear(g.data(), w.jointPredictor, predictorProjection.data(), pool);
            stale = false;
        }
        const float* e = encoderProjection_.data() + std::size_t(frame) * std::size_t(J);
        hidden_.resize(std::size_t(J));
        for (int i = 0; i < J; ++i)
            hidden_[std::size_t(i)] = std::max(e[i] + predictorProjection[std::size_t(i)], 0.0f);
        linear(hidden_.data(), w.jointOut, logits.data(), pool);
        Choice c;
        c.token = argmax(logits.data(), tokenClasses);
        c.duration = w.durations[std::size_t(argmax(logits.data() + tokenClasses, durationClasses))];
        if (c.token != w.vocabulary) {
            // Emitted: the prediction network moves on to this token.
            last = c.token;
            std::swap(committed, candidate);
            stale = true;
        }
        return c;
    };
    return greedyTransducer(frames, w.vocabulary, w.maxSymbolsPerFrame, choose, cancelled, &steps_);
}

}  // namespace parakeet
