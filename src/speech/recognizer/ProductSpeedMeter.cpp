#include "speech/recognizer/ProductSpeedMeter.h"

#include "speech/SpeechModelShape.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/TensorType.h"
#include "speech/runtime/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>
#include <vector>

namespace {

using runtime::TensorType;

constexpr int kWindowRows = 1500;  // encoder positions of a 30 s window
constexpr int kWindowDepth = 512;
constexpr int kWindowOutputs = 1024;
constexpr int kStepDepth = 1024;
constexpr int kStepOutputs = 24 * 1024;  // 24 Mi weight values: 48 MB at F16
constexpr int kUtteranceRows = 64;       // a 5 s utterance after eight-fold subsampling
constexpr int kUtteranceDepth = 1024;
constexpr int kUtteranceOutputs = 4096;  // a transducer layer's feed-forward

struct Weights {
    std::vector<std::uint8_t> bytes;
    runtime::MatrixView view;
};

// `rows` copies of one random row encoded in `type`.
Weights makeWeights(TensorType type, int rows, int cols, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    std::vector<float> row(static_cast<std::size_t>(cols));
    for (float& v : row)
        v = value(random);
    const std::size_t rowBytes = runtime::rowBytes(type, std::size_t(cols));
    Weights w;
    w.bytes.resize(rowBytes * std::size_t(rows));
    runtime::quantizeRow(type, row.data(), w.bytes.data(), row.size());
    for (int r = 1; r < rows; ++r)
        std::copy_n(w.bytes.data(), rowBytes, w.bytes.data() + rowBytes * std::size_t(r));
    w.view = {type, rows, cols, w.bytes.data(), rowBytes};
    return w;
}

std::vector<float> randomFloats(std::size_t count, std::mt19937& random)
{
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& v : out)
        v = value(random);
    return out;
}

// The fastest of `runs` timed calls after one untimed one (which faults the pages in and warms
// the caches), in seconds: on a shared computer the fastest is the least disturbed.
template <class Fn>
double fastest(ProductSpeedMeter::Stopwatch now, int runs, Fn&& fn)
{
    fn();
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const double start = now();
        fn();
        best = std::min(best, now() - start);
    }
    return std::max(best, 1e-9);
}

}  // namespace

namespace ProductSpeedMeter {

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProductSpeed measure(const ProcessorIdentity& processor, Stopwatch now)
{
    runtime::ThreadPool pool(processor.threads);
    std::mt19937 random(7);
    ProductSpeed speed;
    speed.processor = processor;
    speed.kernels = QString::fromLatin1(runtime::isaName(runtime::activeIsa()));

    // Without vector kernels a full window's product takes about a second; an eighth of the rows
    // gives the same rate per multiply-add.
    const int windowRows = runtime::activeIsa() == runtime::Isa::Scalar ? kWindowRows / 8 : kWindowRows;
    const std::vector<float> window = randomFloats(std::size_t(windowRows) * kWindowDepth, random);
    std::vector<float> windowOut(std::size_t(windowRows) * kWindowOutputs);
    const std::vector<float> token = randomFloats(kStepDepth, random);
    std::vector<float> tokenOut(kStepOutputs);
    const std::vector<float> utterance = randomFloats(std::size_t(kUtteranceRows) * kUtteranceDepth, random);
    std::vector<float> utteranceOut(std::size_t(kUtteranceRows) * kUtteranceOutputs);

    using W = SpeechModelShape::Weights;
    const std::pair<W, TensorType> types[] = {{W::f16, TensorType::F16}, {W::q5_0, TensorType::Q5_0},
                                              {W::q5_1, TensorType::Q5_1}, {W::q8_0, TensorType::Q8_0}};
    for (const auto& [name, type] : types) {
        const QString key = SpeechModelShape::weightsName(name);
        {
            const Weights w = makeWeights(type, kWindowOutputs, kWindowDepth, random);
            const double seconds = fastest(now, 2, [&] {
                runtime::matmul(window.data(), windowRows, kWindowDepth, w.view, nullptr, windowOut.data(),
                                kWindowOutputs, &pool);
            });
            speed.windowRate.insert(key, double(windowRows) * kWindowDepth * kWindowOutputs / seconds);
        }
        {
            const Weights w = makeWeights(type, kStepOutputs, kStepDepth, random);
            const double seconds = fastest(now, 3, [&] {
                runtime::matmul(token.data(), 1, kStepDepth, w.view, nullptr, tokenOut.data(), kStepOutputs, &pool);
            });
            speed.stepRate.insert(key, double(kStepOutputs) * kStepDepth / seconds);
        }
        if (type == TensorType::F16 || type == TensorType::Q8_0) {
            // A transducer encoder rounds the inputs of its Q8_0 products to Q8_0 and multiplies
            // them as such (on the integer tiles where there are some): time that product.
            const Weights w = makeWeights(type, kUtteranceOutputs, kUtteranceDepth, random);
            const auto product = type == TensorType::Q8_0 ? &runtime::matmulQ8Inputs : &runtime::matmul;
            // A fraction of a millisecond on the tiles: the fastest of more runs.
            const double seconds = fastest(now, 10, [&] {
                product(utterance.data(), kUtteranceRows, kUtteranceDepth, w.view, nullptr, utteranceOut.data(),
                        kUtteranceOutputs, &pool, 1.0f, false);
            });
            speed.utteranceRate.insert(key, double(kUtteranceRows) * kUtteranceDepth * kUtteranceOutputs / seconds);
        }
    }
    return speed;
}

Task<ProductSpeed> measureRounds(ProcessorIdentity processor, std::function<Task<ProductSpeed>(ProcessorIdentity)> round,
                                 int rounds, double pauseSeconds)
{
    ProductSpeed best{processor, {}, {}, {}, {}};
    for (int r = 0; r < rounds; ++r) {
        if (r > 0)
            co_await sleepFor(pauseSeconds);
        Task<ProductSpeed> measuring = round(processor);
        const ProductSpeed speed = co_await std::move(measuring);
        // A round that could not run says nothing; the others still count.
        if (!speed.windowRate.isEmpty())
            best = best.windowRate.isEmpty() ? speed : ProductSpeed::fastest(best, speed);
    }
    co_return best;
}

Task<ProductSpeed> measureOnce(ProcessorIdentity processor)
{
    auto work = [processor] {
        // Out of memory for the weights: no measurement (no rates), rather than an exception
        // escaping the pool.
        try {
            return measure(processor, &wallSeconds);
        } catch (const std::exception&) {
            return ProductSpeed{processor, {}, {}, {}, {}};
        }
    };
    co_return co_await inPool(std::move(work));
}

Task<ProductSpeed> measureInBackground(ProcessorIdentity processor)
{
    co_return co_await measureRounds(processor, &measureOnce, kRounds, kPauseSeconds);
}

}  // namespace ProductSpeedMeter
