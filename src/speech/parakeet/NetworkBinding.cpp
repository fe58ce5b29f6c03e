#include "speech/parakeet/NetworkBinding.h"

#include "speech/parakeet/InputRounding.h"

#include "speech/runtime/Error.h"
#include "speech/runtime/TensorType.h"

#include <cmath>

namespace parakeet {

namespace {

std::vector<float> floats(const runtime::MatrixView& m)
{
    std::vector<float> out(std::size_t(m.rows) * std::size_t(m.cols));
    for (int r = 0; r < m.rows; ++r)
        runtime::dequantizeRow(m.type, m.row(r), out.data() + std::size_t(r) * std::size_t(m.cols), std::size_t(m.cols));
    return out;
}

std::vector<float> floats(const float* values, int count)
{
    return values ? std::vector<float>(values, values + count) : std::vector<float>();
}

// An F16 or F32 matrix's values as F16 values (empty for any other type).
std::vector<float> halfCopy(const runtime::MatrixView& m)
{
    if (m.type != runtime::TensorType::F32 && m.type != runtime::TensorType::F16)
        return {};
    std::vector<float> out = floats(m);
    roundToHalf(out.data(), out.size(), out.data());
    return out;
}

Dense dense(const runtime::MatrixView& weight, const float* bias)
{
    Dense d;
    d.weight = weight;
    d.bias = floats(bias, weight.rows);
    return d;
}

Dense dense(const Linear& l)
{
    return dense(l.weight, l.bias);
}

Norm norm(const LayerNorm& n, int width)
{
    return {floats(n.weight, width), floats(n.bias, width)};
}

}  // namespace

FrontendConfig frontendOf(const Hyperparameters& h)
{
    if (h.window != "hann" || h.normalize != "per_feature")
        throw runtime::Error("The model asks for a " + h.window + " window and \"" + h.normalize
                             + "\" normalisation of its features, which this runtime does not compute.");
    FrontendConfig c;
    c.sampleRate = h.sampleRate;
    c.bands = h.melBands;
    c.fftSize = h.fftSize;
    c.windowLength = h.windowLength;
    c.hop = h.hopLength;
    c.preEmphasis = h.preEmphasis;
    c.minFrequency = h.minFrequency;
    c.maxFrequency = h.maxFrequency;
    return c;
}

Detokenizer detokenizerOf(const Vocabulary& vocabulary)
{
    std::vector<std::int32_t> kinds;
    kinds.reserve(vocabulary.types.size());
    for (Vocabulary::Type t : vocabulary.types)
        kinds.push_back(std::int32_t(t));
    return Detokenizer(vocabulary.pieces, std::move(kinds));
}

Network bindNetwork(const Model& model)
{
    const Hyperparameters& h = model.hparams();
    if (h.jointActivation != "relu")
        throw runtime::Error("The model's joint network uses \"" + h.jointActivation
                             + "\", which this runtime does not compute.");
    Network n;
    n.shape = {h.melBands, h.width, h.heads, h.convKernel, false};

    const Subsampling& s = model.subsampling;
    SubsamplingWeights& sw = n.subsampling;
    const int channels = h.subsamplingChannels;
    sw.channels = channels;
    sw.conv0 = floats(s.conv0);
    sw.conv0Bias = floats(s.conv0Bias, channels);
    sw.depthwise1 = floats(s.depthwise1);
    sw.depthwise1Bias = floats(s.depthwise1Bias, channels);
    sw.pointwise1 = dense(s.pointwise1, s.pointwise1Bias);
    sw.depthwise2 = floats(s.depthwise2);
    sw.depthwise2Bias = floats(s.depthwise2Bias, channels);
    sw.pointwise2 = dense(s.pointwise2, s.pointwise2Bias);
    sw.out = dense(s.out);
    sw.pointwise1Half = halfCopy(s.pointwise1);
    sw.pointwise2Half = halfCopy(s.pointwise2);

    const int width = h.width, kernel = h.convKernel;
    for (const EncoderBlock& b : model.encoderBlocks) {
        ConformerLayer l;
        l.ff1Norm = norm(b.feedForward1Norm, width);
        l.ff1In = dense(b.feedForward1In);
        l.ff1Out = dense(b.feedForward1Out);
        l.attentionNorm = norm(b.attentionNorm, width);
        l.query = dense(b.attention.query);
        l.key = dense(b.attention.key);
        l.value = dense(b.attention.value);
        l.out = dense(b.attention.out);
        l.position = dense(b.attention.position);
        l.biasU = floats(b.attention.positionBiasU, width);
        l.biasV = floats(b.attention.positionBiasV, width);
        l.convNorm = norm(b.convolutionNorm, width);
        const ConvolutionModule& c = b.convolution;
        l.pointwiseIn = dense(c.pointwiseIn, nullptr);
        l.pointwiseOut = dense(c.pointwiseOut, nullptr);
        // The reference engine widens these F16 kernels to F32 on processors: exact inputs.
        l.pointwiseIn.roundsInputs = false;
        l.pointwiseOut.roundsInputs = false;
        const std::vector<float> taps = floats(c.depthwise);  // width rows × kernel
        l.depthwise.resize(std::size_t(kernel) * std::size_t(width));
        l.depthwiseBias.resize(std::size_t(width));
        l.depthwiseTaps.resize(l.depthwise.size());
        l.batchNormScale.resize(std::size_t(width));
        for (int ch = 0; ch < width; ++ch) {
            const float scale = c.batchNormWeight[ch] / std::sqrt(c.batchNormVariance[ch] + 1e-5f);
            l.batchNormScale[std::size_t(ch)] = scale;
            for (int k = 0; k < kernel; ++k) {
                const float tap = taps[std::size_t(ch) * std::size_t(kernel) + std::size_t(k)];
                l.depthwiseTaps[std::size_t(k) * std::size_t(width) + std::size_t(ch)] = tap;
                l.depthwise[std::size_t(k) * std::size_t(width) + std::size_t(ch)] = tap * scale;
            }
            l.depthwiseBias[std::size_t(ch)] = c.batchNormBias[ch] - c.batchNormMean[ch] * scale;
        }
        l.ff2Norm = norm(b.feedForward2Norm, width);
        l.ff2In = dense(b.feedForward2In);
        l.ff2Out = dense(b.feedForward2Out);
        l.outNorm = norm(b.outNorm, width);
        n.layers.push_back(std::move(l));
    }

    TransducerWeights& t = n.transducer;
    t.width = h.predictorWidth;
    t.vocabulary = h.vocabularySize();
    t.jointWidth = h.jointWidth;
    t.durations = h.durations;
    t.maxSymbolsPerFrame = h.maxSymbolsPerFrame;
    t.embedding = model.predictor.embedding;
    for (const LstmLayer& layer : model.predictor.layers)
        t.lstm.push_back({layer.inputWeights, layer.hiddenWeights, floats(layer.bias, 4 * h.predictorWidth)});
    t.jointEncoder = dense(model.joint.encoder);
    t.jointPredictor = dense(model.joint.predictor);
    t.jointOut = dense(model.joint.out);
    return n;
}

}  // namespace parakeet
