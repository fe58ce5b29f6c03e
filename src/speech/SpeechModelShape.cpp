#include "speech/SpeechModelShape.h"

#include "speech/ProductSpeed.h"
#include "speech/SpeechModel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kWindowPositions = 1500;  // encoder positions per 30 s window
constexpr double kWindowFrames = 3000;     // mel frames per window (the first convolution's rows)
constexpr double kMelFramesPerSecond = 100;
constexpr double kSubsamplingChannels = 256;  // a FastConformer's subsampling convolutions
constexpr double kDepthwiseKernel = 9;        // its convolution modules' depthwise kernel

double rate(const QMap<QString, double>& rates, SpeechModelShape::Weights weights)
{
    // An older measurement without this type falls back to F16, the slowest to stream.
    return rates.value(SpeechModelShape::weightsName(weights),
                       rates.value(SpeechModelShape::weightsName(SpeechModelShape::Weights::f16), 1));
}

}  // namespace

std::optional<SpeechModelShape> SpeechModelShape::forModel(const QString& modelID)
{
    using W = Weights;
    using F = Family;
    // Turbo and distil large-v3 have the large model's 32-layer encoder with a short decoder.
    if (modelID.startsWith(QLatin1String("openai_whisper-large-v3-v20240930_turbo")))
        return SpeechModelShape{F::whisper, 32, 4, 1280, 128, 51866, W::q5_0};
    if (modelID.startsWith(QLatin1String("distil-whisper_distil-large-v3")))
        return SpeechModelShape{F::whisper, 32, 2, 1280, 128, 51866, W::f16};
    if (modelID.startsWith(QLatin1String("openai_whisper-small")))
        return SpeechModelShape{F::whisper, 12, 12, 768, 80, 51865, W::q5_1};
    if (modelID == QLatin1String("openai_whisper-base"))
        return SpeechModelShape{F::whisper, 6, 6, 512, 80, 51865, W::f16};
    // Parakeet TDT 0.6B: 24 FastConformer layers of width 1024, 128 mel bands, a two-layer LSTM
    // prediction network and joint of width 640, five durations; v3's SentencePiece vocabulary
    // has 8,192 pieces, v2's 1,024. The catalogue's files are Q8_0.
    if (modelID == QLatin1String("nvidia_parakeet-tdt-0.6b-v3"))
        return SpeechModelShape{F::parakeet, 24, 0, 1024, 128, 8192, W::q8_0, 640, 2, 5, W::q8_0};
    if (modelID == QLatin1String("nvidia_parakeet-tdt-0.6b-v2"))
        return SpeechModelShape{F::parakeet, 24, 0, 1024, 128, 1024, W::q8_0, 640, 2, 5, W::q8_0};
    return std::nullopt;
}

QString SpeechModelShape::weightsName(Weights weights)
{
    switch (weights) {
    case Weights::f16: return QStringLiteral("f16");
    case Weights::q5_0: return QStringLiteral("q5_0");
    case Weights::q5_1: return QStringLiteral("q5_1");
    case Weights::q8_0: return QStringLiteral("q8_0");
    }
    return QStringLiteral("f16");
}

double SpeechModelShape::encoderSeconds(const ProductSpeed& speed, double speechSeconds) const
{
    const double d = width;
    const double f16 = rate(speed.windowRate, Weights::f16);
    if (family == Family::parakeet) {
        const double mel = kMelFramesPerSecond * std::max(0.0, speechSeconds);
        const double frames = std::ceil(kFramesPerSecond * std::max(0.0, speechSeconds));
        const double c = kSubsamplingChannels;
        // A 3×3 convolution, then two depthwise-separable ones, each halving time and frequency.
        const double subsampling = mel / 2 * melBands / 2 * 9 * c + mel / 4 * melBands / 4 * (9 * c + c * c)
            + mel / 8 * melBands / 8 * (9 * c + c * c);
        const double subsamplingOut = frames * (c * melBands / 8) * d;
        // In the file's type: feed-forward 2 × 8d², attention 4d², the position projection over 2T
        // rows. The convolution module's pointwise 3d² are F16 in every published file.
        const double projections = encoderLayers * (20 * frames + 2 * frames) * d * d;
        const double pointwise = encoderLayers * 3 * frames * d * d;
        const double attention = encoderLayers * (4 * frames * frames * d + kDepthwiseKernel * frames * d);
        return kTransducerEncoderFactor
            * (kAttentionFactor * (subsampling + attention) / f16
               + kProjectionFactor * (subsamplingOut + projections) / rate(speed.utteranceRate, weights)
               + kProjectionFactor * pointwise / rate(speed.utteranceRate, Weights::f16));
    }
    // The convolutions' weights are F16 in every file; so is the attention's arithmetic rate.
    const double convolutions = kWindowFrames * d * 3 * melBands + kWindowPositions * d * 3 * d;
    const double attention = encoderLayers * 2 * kWindowPositions * kWindowPositions * d;
    const double projections = encoderLayers * 12 * kWindowPositions * d * d;  // Q, K, V, out, 4× MLP
    return kAttentionFactor * (convolutions + attention) / f16
        + kProjectionFactor * projections / rate(speed.windowRate, weights);
}

namespace {

// A transducer's one-row products per token (the LSTM layers' four gates over input and state,
// the joint's projection of the prediction) and per joint evaluation (its output over the
// vocabulary, blank and the durations).
double transducerTokenWeights(const SpeechModelShape& s)
{
    const double p = s.predictorWidth;
    return s.predictorLayers * 8 * p * p + p * p;
}

double transducerJointWeights(const SpeechModelShape& s)
{
    return double(s.predictorWidth) * (s.vocabulary + 1 + s.durations);
}

}  // namespace

double SpeechModelShape::stepSeconds(const ProductSpeed& speed) const
{
    if (family == Family::parakeet)
        return kStepFactor * (transducerTokenWeights(*this) + transducerJointWeights(*this))
            / rate(speed.stepRate, decoderWeights);
    const double d = width;
    // Self-attention Q, K, V, out; cross-attention query and out; the MLP's 4d×d twice.
    const double layerWeights = decoderLayers * 14 * d * d;
    const double embedding = double(vocabulary) * d;
    // Each step reads the window's cross-attention keys and values (F16) in every layer.
    const double crossCache = decoderLayers * 2 * kWindowPositions * d;
    return kStepFactor
        * ((layerWeights + embedding) / rate(speed.stepRate, weights) + crossCache / rate(speed.stepRate, Weights::f16));
}

double SpeechModelShape::recognitionSeconds(const ProductSpeed& speed, double speechSeconds) const
{
    const double d = width;
    if (family == Family::parakeet) {
        const double seconds = std::max(0.0, speechSeconds);
        const double frames = std::ceil(kFramesPerSecond * seconds);
        const double tokens = 1 + std::ceil(kTransducerTokensPerSecond * seconds);
        // The joint's projection of every encoder frame, once; then at most one evaluation per
        // frame (durations skip some) and one more per token.
        const double jointInput = frames * d * predictorWidth;
        const double steps = tokens * transducerTokenWeights(*this) + (frames + tokens) * transducerJointWeights(*this);
        return encoderSeconds(speed, seconds) + kProjectionFactor * jointInput / rate(speed.utteranceRate, weights)
            + kStepFactor * steps / rate(speed.stepRate, decoderWeights);
    }
    const double crossProjections = decoderLayers * 2 * kWindowPositions * d * d;
    const double steps = 2 + std::ceil(kTokensPerSecond * std::max(0.0, speechSeconds));
    return encoderSeconds(speed) + kProjectionFactor * crossProjections / rate(speed.windowRate, weights)
        + steps * stepSeconds(speed);
}

std::optional<double> SpeechModelShape::predictedSeconds(const QString& modelID, const SettingsStore& store)
{
    const std::optional<SpeechModelShape> shape = forModel(modelID);
    const std::optional<ProductSpeed> speed = ProductSpeed::stored(store);
    if (!shape || !speed)
        return std::nullopt;
    return shape->recognitionSeconds(*speed);
}

QString SpeechModelShape::secondsText(double seconds)
{
    return QStringLiteral("about %1 s").arg(std::max(0.1, seconds), 0, 'f', 1);
}

QString SpeechModelShape::perDictationText(double seconds)
{
    return secondsText(seconds) + QStringLiteral(" per dictation on this computer");
}

QString SpeechModelShape::choiceLabel(const SpeechModel& model, const SettingsStore& store, Wording wording)
{
    const std::optional<double> seconds = predictedSeconds(model.id, store);
    if (!seconds)
        return model.pickerLabel();
    return model.pickerLabel() + QStringLiteral(", ")
        + (wording == Wording::full ? perDictationText(*seconds) : secondsText(*seconds));
}
