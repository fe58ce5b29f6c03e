#include "WhisperTestSupport.h"

#include "speech/runtime/Half.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/ThreadPool.h"
#include "speech/runtime/WavFile.h"
#include "speech/whisper/Decoder.h"
#include "speech/whisper/Encoder.h"
#include "speech/whisper/Engine.h"
#include "speech/whisper/Ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string_view>

using namespace whisper;

namespace {

// A plain reference of the forward pass: double precision, no caches, no blocking, no threads,
// written straight from the definitions. Weights are the file's, dequantised. The decoder's
// inputs to block-quantised weights are rounded to Q8_0 blocks first, as the decoder rounds them
// (the cross-attention's keys and values from the audio are not).
class Reference {
public:
    using Rows = std::vector<std::vector<double>>;

    explicit Reference(const Model& m) : m_(m) {}

    static std::vector<double> weights(const MatrixView& w)
    {
        std::vector<float> row(std::size_t(w.cols));
        std::vector<double> out;
        for (int r = 0; r < w.rows; ++r) {
            dequantizeRow(w.type, w.row(r), row.data(), row.size());
            out.insert(out.end(), row.begin(), row.end());
        }
        return out;
    }

    static Rows linear(const Rows& x, const Linear& l)
    {
        const std::vector<double> w = weights(l.weight);
        Rows y(x.size(), std::vector<double>(std::size_t(l.weight.rows)));
        for (std::size_t t = 0; t < x.size(); ++t)
            for (int o = 0; o < l.weight.rows; ++o) {
                double sum = l.bias.empty() ? 0.0 : l.bias[std::size_t(o)];
                for (int i = 0; i < l.weight.cols; ++i)
                    sum += w[std::size_t(o) * std::size_t(l.weight.cols) + std::size_t(i)] * x[t][std::size_t(i)];
                y[t][std::size_t(o)] = sum;
            }
        return y;
    }

    // x's rows rounded by roundToQ8 where `w` is Q8_0, Q5_0 or Q5_1, and with `round`.
    static Rows input(const Rows& x, const MatrixView& w, bool round)
    {
        if (!round || !roundsToQ8(w.type))
            return x;
        Rows out = x;
        for (auto& r : out) {
            std::vector<float> row(r.begin(), r.end());
            roundToQ8(row.data(), row.data(), row.size());
            r.assign(row.begin(), row.end());
        }
        return out;
    }

    static Rows norm(const Rows& x, const Norm& n)
    {
        Rows y = x;
        for (auto& row : y) {
            double mean = 0, var = 0;
            for (double v : row)
                mean += v;
            mean /= double(row.size());
            for (double v : row)
                var += (v - mean) * (v - mean);
            var /= double(row.size());
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = (row[i] - mean) / std::sqrt(var + 1e-5) * n.weight[i] + n.bias[i];
        }
        return y;
    }

    static double gelu(double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }

    static Rows add(Rows a, const Rows& b)
    {
        for (std::size_t t = 0; t < a.size(); ++t)
            for (std::size_t i = 0; i < a[t].size(); ++i)
                a[t][i] += b[t][i];
        return a;
    }

    // With `decoder`, the inputs are rounded as the decoder rounds them; the source only where
    // it is x itself (self-attention).
    static Rows attention(const Rows& x, const Rows& source, const Attention& a, int heads, bool causal,
                          bool decoder = false)
    {
        const bool self = &x == &source;
        const Rows q = linear(input(x, a.query.weight, decoder), a.query);
        const Rows k = linear(input(source, a.key.weight, decoder && self), a.key);
        const Rows v = linear(input(source, a.value.weight, decoder && self), a.value);
        return attend(q, k, v, a, heads, causal, decoder);
    }

    // Queries q on keys k and values v, then the output projection.
    static Rows attend(const Rows& q, const Rows& k, const Rows& v, const Attention& a, int heads, bool causal,
                       bool decoder)
    {
        const std::size_t state = q[0].size(), d = state / std::size_t(heads);
        Rows out(q.size(), std::vector<double>(state));
        for (int h = 0; h < heads; ++h)
            for (std::size_t t = 0; t < q.size(); ++t) {
                const std::size_t visible = causal ? t + 1 : k.size();
                std::vector<double> p(visible);
                double max = -1e300, sum = 0;
                for (std::size_t s = 0; s < visible; ++s) {
                    double dot = 0;
                    for (std::size_t i = 0; i < d; ++i)
                        dot += q[t][h * d + i] * k[s][h * d + i];
                    p[s] = dot / std::sqrt(double(d));
                    max = std::max(max, p[s]);
                }
                for (double& e : p)
                    sum += (e = std::exp(e - max));
                for (std::size_t s = 0; s < visible; ++s)
                    for (std::size_t i = 0; i < d; ++i)
                        out[t][h * d + i] += p[s] / sum * v[s][h * d + i];
            }
        return linear(input(out, a.out.weight, decoder), a.out);
    }

    Rows mlp(const Rows& x, const Linear& in, const Linear& out, bool decoder = false) const
    {
        Rows hidden = linear(input(x, in.weight, decoder), in);
        for (auto& row : hidden)
            for (double& v : row)
                v = gelu(v);
        return linear(input(hidden, out.weight, decoder), out);
    }

    static Rows conv(const Rows& in, int frames, const Linear& c, int stride)
    {
        // in: frames × channels; weight rows: out × (channel·3 + tap)
        const std::vector<double> w = weights(c.weight);
        const std::size_t channels = in[0].size();
        Rows y(std::size_t(frames / stride), std::vector<double>(std::size_t(c.weight.rows)));
        for (std::size_t t = 0; t < y.size(); ++t)
            for (int o = 0; o < c.weight.rows; ++o) {
                double sum = c.bias[std::size_t(o)];
                for (std::size_t ch = 0; ch < channels; ++ch)
                    for (int k = 0; k < 3; ++k) {
                        const long src = long(t) * stride + k - 1;
                        if (src >= 0 && src < frames)
                            sum += w[std::size_t(o) * channels * 3 + ch * 3 + std::size_t(k)] * in[std::size_t(src)][ch];
                    }
                y[t][std::size_t(o)] = gelu(sum);
            }
        return y;
    }

    // Stages as the encoder reports them.
    std::vector<Rows> encoder(const std::vector<float>& mel, int frames) const
    {
        const int bands = m_.hparams().melBands;
        Rows input(static_cast<std::size_t>(frames), std::vector<double>(static_cast<std::size_t>(bands)));
        for (int t = 0; t < frames; ++t)
            for (int c = 0; c < bands; ++c)
                input[std::size_t(t)][std::size_t(c)] = mel[std::size_t(c) * std::size_t(frames) + std::size_t(t)];
        Rows x = conv(conv(input, frames, m_.conv1, 1), frames, m_.conv2, 2);
        const std::size_t state = x[0].size();
        for (std::size_t t = 0; t < x.size(); ++t)
            for (std::size_t i = 0; i < state; ++i)
                x[t][i] += m_.audioPositions[t * state + i];
        std::vector<Rows> stages{x};
        for (const EncoderBlock& b : m_.encoderBlocks) {
            x = add(x, attention(norm(x, b.attentionNorm), norm(x, b.attentionNorm), b.attention, m_.hparams().audioHeads, false));
            x = add(x, mlp(norm(x, b.mlpNorm), b.mlpIn, b.mlpOut));
            stages.push_back(x);
        }
        stages.push_back(norm(x, m_.encoderNorm));
        return stages;
    }

    // The decoder's input for `tokens`: their embeddings plus the positions.
    Rows embed(const std::vector<int>& tokens) const
    {
        const std::vector<double> embedding = weights(m_.tokenEmbedding);
        const std::size_t state = std::size_t(m_.hparams().textState);
        Rows x(tokens.size(), std::vector<double>(state));
        for (std::size_t t = 0; t < tokens.size(); ++t)
            for (std::size_t i = 0; i < state; ++i)
                x[t][i] = embedding[std::size_t(tokens[t]) * state + i] + m_.textPositions[t * state + i];
        return x;
    }

    // Decoder block `layer` on the input x of every position so far, with the cross-attention's
    // keys and values given.
    Rows decoderBlock(Rows x, const Rows& crossKeys, const Rows& crossValues, int layer) const
    {
        const DecoderBlock& b = m_.decoderBlocks[std::size_t(layer)];
        const Rows n = norm(x, b.attentionNorm);
        x = add(x, attention(n, n, b.attention, m_.hparams().textHeads, true, true));
        const Rows q = linear(input(norm(x, b.crossNorm), b.cross.query.weight, true), b.cross.query);
        x = add(x, attend(q, crossKeys, crossValues, b.cross, m_.hparams().textHeads, false, true));
        return add(x, mlp(norm(x, b.mlpNorm), b.mlpIn, b.mlpOut, true));
    }

    // The logits of a last block's output row.
    std::vector<double> logits(const std::vector<double>& row) const
    {
        const std::vector<double> embedding = weights(m_.tokenEmbedding);
        const std::size_t state = row.size();
        const Rows last = input(norm(Rows{row}, m_.decoderNorm), m_.tokenEmbedding, true);
        std::vector<double> out(std::size_t(m_.hparams().vocabularySize));
        for (std::size_t v = 0; v < out.size(); ++v)
            for (std::size_t i = 0; i < state; ++i)
                out[v] += embedding[v * state + i] * last[0][i];
        return out;
    }

private:
    const Model& m_;
};

template<typename A>
double relativeError(const A& actual, const std::vector<double>& expected)
{
    double worst = 0, scale = 1;
    for (double e : expected)
        scale = std::max(scale, std::fabs(e));
    for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    return worst / scale;
}

std::vector<double> flatten(const Reference::Rows& rows)
{
    std::vector<double> out;
    for (const auto& r : rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

class ForwardPass : public ::testing::TestWithParam<TensorType> {
protected:
    void TearDown() override { setActiveIsa(supportedIsa()); }
};

}  // namespace

TEST_P(ForwardPass, EncoderAndDecoderMatchThePlainReferenceLayerByLayer)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    const auto model = Model::load(generatedModel(GetParam()));
    const Reference reference(*model);
    const int frames = 96;
    std::mt19937 random(1);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.5f);
    std::vector<float> mel(std::size_t(model->hparams().melBands) * frames);
    for (float& v : mel)
        v = uniform(random);
    const std::vector<Reference::Rows> stages = reference.encoder(mel, frames);

    for (Isa isa : runnableLevels()) {
        SCOPED_TRACE(isaName(isa));
        setActiveIsa(isa);
        // The tile products split every value into two BF16 parts and drop the product of the
        // tails, about 2⁻¹⁷ of each term (KernelsAmx.h): measured 4–6e-6 at every stage here for
        // all five weight types, against 2–4e-7 with F32 products. 3e-5 leaves room for other
        // inputs while still failing on a lost tail term (errors near 2⁻⁹ ≈ 2e-3) or any BF16
        // rounding without the split.
        const double tolerance = isa == Isa::Amx ? 3e-5 : 2e-4;
        ThreadPool pool(2);
        std::size_t stage = 0;
        const std::vector<float> encoded
            = Encoder(*model).run(mel, frames, &pool, [&](const char* name, int layer, const std::vector<float>& x) {
                  if (std::string_view(name) == "attention")
                      return;  // the reference has whole layers
                  ASSERT_LT(stage, stages.size());
                  EXPECT_LT(relativeError(x, flatten(stages[stage])), tolerance) << name << " " << layer;
                  ++stage;
              });
        EXPECT_EQ(stage, stages.size());

        // The decoder with its caches, one token at a time after a prompt, layer by layer: each
        // block against the reference's on the decoder's own input to it at every position so
        // far, and the logits on its last block's output. (Chained through the blocks, the
        // reference's inputs would differ from the decoder's by float rounding, enough to tip a
        // value next to a tie of the rounding to Q8_0 blocks the other way: a whole step.)
        Decoder decoder(*model);
        const int layers = int(model->decoderBlocks.size());
        const std::size_t state = std::size_t(model->hparams().textState);
        std::vector<Reference::Rows> inputs(std::size_t(layers + 1));
        decoder.setObserver([&](int layer, const float* x, int count) {
            for (int r = 0; r < count; ++r)
                inputs[std::size_t(layer)].emplace_back(x + std::size_t(r) * state, x + std::size_t(r + 1) * state);
        });
        decoder.setAudio(encoded, frames / 2, &pool);
        Reference::Rows audio(std::size_t(frames / 2));
        for (std::size_t t = 0; t < audio.size(); ++t)
            audio[t].assign(encoded.begin() + std::ptrdiff_t(t * 64), encoded.begin() + std::ptrdiff_t(t * 64 + 64));
        // The cross-attention's keys and values as the decoder computes them (checked against the
        // reference's), then kept in F16 as it keeps them: at the tile level the products' own
        // float rounding tips some F16 values, and through them some roundings to Q8_0 blocks.
        std::vector<Reference::Rows> crossKeys, crossValues;
        for (const DecoderBlock& b : model->decoderBlocks)
            for (const Linear* l : {&b.cross.key, &b.cross.value}) {
                std::vector<float> rows(encoded.size());
                ops::linear(encoded.data(), frames / 2, *l, rows.data(), &pool);
                EXPECT_LT(relativeError(rows, flatten(Reference::linear(audio, *l))), tolerance);
                Reference::Rows kept(audio.size());
                for (std::size_t t = 0; t < kept.size(); ++t)
                    for (std::size_t i = 0; i < state; ++i)
                        kept[t].push_back(runtime::halfToFloat(runtime::floatToHalf(rows[t * state + i])));
                (l == &b.cross.key ? crossKeys : crossValues).push_back(std::move(kept));
            }
        const SpecialTokens& s = model->special();
        std::vector<int> tokens{s.startOfTranscript, s.noTimestamps, 400, 1200};
        std::vector<float> logits(std::size_t(s.vocabularySize));
        const auto check = [&] {
            SCOPED_TRACE(testing::Message() << tokens.size() << " tokens");
            EXPECT_LT(relativeError(flatten(inputs[0]), flatten(reference.embed(tokens))), 2e-4);
            for (int layer = 0; layer < layers; ++layer)
                EXPECT_LT(relativeError(flatten(inputs[std::size_t(layer + 1)]),
                                        flatten(reference.decoderBlock(inputs[std::size_t(layer)], crossKeys[std::size_t(layer)],
                                                                       crossValues[std::size_t(layer)], layer))),
                          2e-4)
                    << "block " << layer;
            EXPECT_LT(relativeError(logits, reference.logits(inputs.back().back())), 2e-4);
        };
        const int last = int(tokens.size()) - 1;
        decoder.append(tokens.data(), int(tokens.size()), &last, 1, logits.data(), &pool);
        check();
        for (int next : {50, 20000, 7}) {
            tokens.push_back(next);
            const int row = 0;
            decoder.append(&next, 1, &row, 1, logits.data(), &pool);
            check();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ForwardPass,
                         ::testing::Values(TensorType::F32, TensorType::F16, TensorType::Q8_0, TensorType::Q5_0,
                                           TensorType::Q5_1),
                         [](const auto& info) { return tensorTypeName(info.param); });

TEST(Engine, GreedyDecodingIsDeterministic)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    std::vector<float> samples(16000 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(0.05 * double(i) + 1e-5 * double(i) * double(i)));
    DecodeOptions options;
    options.fallbackCount = 0;
    options.sampleLength = 12;
    std::vector<std::vector<int>> runs;
    for (int run = 0; run < 2; ++run) {
        Engine engine(Model::load(generatedModel(TensorType::F16)), 2);
        const auto results = engine.transcribeWindows(samples.data(), samples.size(), options);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].temperature, 0.0);
        runs.push_back(results[0].tokens);
    }
    EXPECT_LE(runs[0].size(), 12u);
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(Engine, ACancelledTranscriptionStopsInsideTheEncoderAndLeavesTheEngineAsItWas)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    std::vector<float> samples(16000 * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(0.05 * double(i)));
    DecodeOptions options;
    options.fallbackCount = 0;
    options.sampleLength = 6;
    Engine engine(Model::load(generatedModel(TensorType::F16)), 2);
    ASSERT_GE(engine.model().encoderBlocks.size(), 2u);
    const auto before = engine.transcribeWindows(samples.data(), samples.size(), options);

    // Asked before the window, after the convolutions, then after each half of an encoder layer:
    // the third answer stops it inside the first layer.
    int asked = 0;
    DecodeOptions cancelling = options;
    cancelling.cancelled = [&asked] { return ++asked >= 3; };
    EXPECT_THROW(engine.transcribeWindows(samples.data(), samples.size(), cancelling), Cancelled);
    EXPECT_EQ(asked, 3);

    // The next transcription neither asks the old question nor differs.
    const auto after = engine.transcribeWindows(samples.data(), samples.size(), options);
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].tokens, before[0].tokens);
}

// A draft changes how many tokens each decoder step takes, never the text: on generated models
// of each weight type, at every kernel level this processor runs, whatever the draft, every
// window and every attempt comes out token for token as without one.
class DraftedDecoding : public ::testing::TestWithParam<TensorType> {
protected:
    void TearDown() override { setActiveIsa(supportedIsa()); }
};

TEST_P(DraftedDecoding, GivesTheTokensOfThePlainPass)
{
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");
    const std::vector<float> clip = runtime::readWav16k((testDataDir() + "/audio/jfk.wav").toStdString());
    DecodeOptions options;  // as dictation decodes, with fewer tokens to keep the test short
    options.sampleLength = 16;
    Engine engine(Model::load(generatedModel(GetParam())), 2);
    for (Isa isa : runnableLevels()) {
        SCOPED_TRACE(isaName(isa));
        setActiveIsa(isa);
        const auto plain = engine.transcribeWindows(clip.data(), clip.size(), options);
        ASSERT_EQ(plain.size(), 1u);
        const std::vector<int>& heard = plain[0].tokens;
        ASSERT_GE(heard.size(), 8u);

        std::vector<int> astray = heard;
        astray[astray.size() / 2] = astray[astray.size() / 2] == 220 ? 221 : 220;
        std::vector<std::vector<int>> drafts{heard, astray};
        DecodeOptions greedy = options;
        greedy.fallbackCount = 0;
        if (isa == supportedIsa()) {
            // What a live pass over the first part of the recording heard, and other drafts (the
            // lower levels check the two above, to keep the test short).
            const auto partial = engine.transcribeWindows(clip.data(), clip.size() * 2 / 3, greedy);
            drafts.push_back(partial[0].tokens);
            drafts.push_back(std::vector<int>(heard.begin(), heard.begin() + std::ptrdiff_t(heard.size() / 2)));
            drafts.push_back({heard[1], heard[0]});
        }
        for (std::size_t d = 0; d < drafts.size(); ++d) {
            DecodeOptions drafted = options;
            drafted.draftTokens = drafts[d];
            const auto result = engine.transcribeWindows(clip.data(), clip.size(), drafted);
            ASSERT_EQ(result.size(), 1u);
            EXPECT_EQ(result[0].tokens, heard) << "draft " << d;
            EXPECT_EQ(result[0].attempts, plain[0].attempts) << "draft " << d;
            EXPECT_EQ(result[0].averageLogProb, plain[0].averageLogProb) << "draft " << d;
            EXPECT_EQ(result[0].firstTokenLogProb, plain[0].firstTokenLogProb) << "draft " << d;
        }

        if (isa != supportedIsa())
            continue;
        // Greedy alone, the draft is where it saves steps; the tokens are the same there as well.
        const auto greedyPlain = engine.transcribeWindows(clip.data(), clip.size(), greedy);
        DecodeOptions greedyDrafted = greedy;
        greedyDrafted.draftTokens = greedyPlain[0].tokens;
        EXPECT_EQ(engine.transcribeWindows(clip.data(), clip.size(), greedyDrafted)[0].tokens, greedyPlain[0].tokens);
    }
}

INSTANTIATE_TEST_SUITE_P(WeightTypes, DraftedDecoding,
                         ::testing::Values(TensorType::F16, TensorType::Q8_0, TensorType::Q5_1),
                         [](const auto& info) { return tensorTypeName(info.param); });
