#include "NetworkReference.h"
#include "RandomNetwork.h"

#include "speech/parakeet/Decoder.h"
#include "speech/parakeet/Encoder.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace parakeet;

namespace {

std::vector<runtime::Isa> runnableLevels()
{
    std::vector<runtime::Isa> all;
    for (runtime::Isa isa : {runtime::Isa::Scalar, runtime::Isa::Avx2, runtime::Isa::Avx512, runtime::Isa::Amx})
        if (isa <= runtime::supportedIsa())
            all.push_back(isa);
    return all;
}

template <typename A>
double relativeError(const A& actual, const std::vector<double>& expected)
{
    double worst = 0, scale = 1;
    for (double e : expected)
        scale = std::max(scale, std::fabs(e));
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    return worst / scale;
}

std::vector<double> flatten(const NetworkReference::Rows& rows)
{
    std::vector<double> out;
    for (const auto& r : rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

int argmax(const std::vector<double>& x, std::size_t from, std::size_t count)
{
    std::size_t best = from;
    for (std::size_t i = from; i < from + count; ++i)
        if (x[i] > x[best])
            best = i;
    return int(best - from);
}

class ForwardPass : public ::testing::TestWithParam<runtime::TensorType> {
protected:
    void TearDown() override { runtime::setActiveIsa(runtime::supportedIsa()); }
};

}  // namespace

TEST_P(ForwardPass, EncoderAndDecoderMatchThePlainReferenceLayerByLayer)
{
    // With exact inputs to every product: the rounding of inputs (InputRounding.h) is a step
    // function, and a value on either side of a step would move a result by a whole step. The
    // rounding itself is checked on its own, and end to end by agreement with the reference engine.
    RandomNetwork random(GetParam(), 11);
    random.network.roundsInputs = false;
    const Network& network = random.network;
    const NetworkReference reference(network);
    // 1.7 s of features: 171 frames, 22 encoder positions (an odd count at every halving).
    const int frames = 171;
    const std::vector<float> features = random.values(network.shape.bands * frames, 1.0f);
    const std::vector<NetworkReference::Rows> stages = reference.encoder(features, frames);
    ASSERT_EQ(Encoder::positions(frames), 22);
    ASSERT_EQ(stages[0].size(), 22u);

    // The greedy decoding of the reference encoder output with the reference networks.
    const auto referenceTokens = [&](const NetworkReference::Rows& encoded) {
        std::vector<int> history{-1};
        std::vector<double> prediction = reference.prediction(history);
        const TransducerWeights& w = network.transducer;
        return greedyTransducer(int(encoded.size()), w.vocabulary, w.maxSymbolsPerFrame, [&](int frame) {
            const std::vector<double> logits = reference.joint(encoded[std::size_t(frame)], prediction);
            Choice c{argmax(logits, 0, std::size_t(w.vocabulary) + 1),
                     w.durations[std::size_t(argmax(logits, std::size_t(w.vocabulary) + 1, w.durations.size()))]};
            if (c.token != w.vocabulary) {
                history.push_back(c.token);
                prediction = reference.prediction(history);
            }
            return c;
        });
    };
    const std::vector<Token> expectedTokens = referenceTokens(stages.back());
    ASSERT_FALSE(expectedTokens.empty());

    for (runtime::Isa isa : runnableLevels()) {
        SCOPED_TRACE(runtime::isaName(isa));
        runtime::setActiveIsa(isa);
        // The tile products drop the product of the BF16 tails (about 2⁻¹⁷ of each term); the
        // other levels differ from the reference by the float sums' rounding alone.
        const double tolerance = isa == runtime::Isa::Amx ? 3e-5 : 2e-5;
        runtime::ThreadPool pool(2);
        std::size_t stage = 0;
        Encoder encoder(network);
        const std::vector<float> encoded
            = encoder.run(features, frames, &pool, [&](const char* name, int layer, const std::vector<float>& x) {
                  // The reference keeps the subsampling's and each block's output, not its parts'.
                  if (std::strcmp(name, "subsampling") != 0 && std::strcmp(name, "layer") != 0)
                      return;
                  ASSERT_LT(stage, stages.size());
                  EXPECT_LT(relativeError(x, flatten(stages[stage])), tolerance) << name << " " << layer;
                  ++stage;
              });
        EXPECT_EQ(stage, stages.size());

        Decoder decoder(network);
        Decoder::State s0 = decoder.startState(), s1, s2;
        decoder.predict(-1, s0, s1, &pool);
        const std::vector<float> g = decoder.predict(7, s1, s2, &pool);
        const std::vector<double> expected = reference.prediction({-1, 7});
        EXPECT_LT(relativeError(g, expected), 1e-5);
        std::vector<float> logits;
        const std::vector<double> row(encoded.begin() + 5 * network.shape.state, encoded.begin() + 6 * network.shape.state);
        decoder.joint(row.size() ? encoded.data() + 5 * network.shape.state : nullptr, g.data(), logits, &pool);
        EXPECT_LT(relativeError(logits, reference.joint(row, expected)), 1e-5);

        EXPECT_EQ(decoder.run(encoded, 22, &pool), expectedTokens);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ForwardPass,
                         ::testing::Values(runtime::TensorType::F32, runtime::TensorType::F16, runtime::TensorType::Q8_0,
                                           runtime::TensorType::Q4_K, runtime::TensorType::Q5_K, runtime::TensorType::Q6_K),
                         [](const auto& info) { return runtime::tensorTypeName(info.param); });
