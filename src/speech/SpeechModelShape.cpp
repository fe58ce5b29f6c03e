#include "speech/SpeechModelShape.h"

#include "speech/ProductSpeed.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kWindowPositions = 1500;  // encoder positions per 30 s window
constexpr double kWindowFrames = 3000;     // mel frames per window (the first convolution's rows)

double rate(const QMap<QString, double>& rates, SpeechModelShape::Weights weights)
{
    // A measurement without this type (an older one) falls back to F16, the slowest to stream.
    return rates.value(SpeechModelShape::weightsName(weights),
                       rates.value(SpeechModelShape::weightsName(SpeechModelShape::Weights::f16), 1));
}

}  // namespace

std::optional<SpeechModelShape> SpeechModelShape::forModel(const QString& modelID)
{
    using W = Weights;
    // Turbo and distil large-v3 have the large model's 32-layer encoder with a short decoder.
    if (modelID.startsWith(QLatin1String("openai_whisper-large-v3-v20240930_turbo")))
        return SpeechModelShape{32, 4, 1280, 128, 51866, W::q5_0};
    if (modelID.startsWith(QLatin1String("distil-whisper_distil-large-v3")))
        return SpeechModelShape{32, 2, 1280, 128, 51866, W::f16};
    if (modelID.startsWith(QLatin1String("openai_whisper-small")))
        return SpeechModelShape{12, 12, 768, 80, 51865, W::q5_1};
    if (modelID == QLatin1String("openai_whisper-base"))
        return SpeechModelShape{6, 6, 512, 80, 51865, W::f16};
    return std::nullopt;
}

QString SpeechModelShape::weightsName(Weights weights)
{
    switch (weights) {
    case Weights::f16: return QStringLiteral("f16");
    case Weights::q5_0: return QStringLiteral("q5_0");
    case Weights::q5_1: return QStringLiteral("q5_1");
    }
    return QStringLiteral("f16");
}

double SpeechModelShape::encoderSeconds(const ProductSpeed& speed) const
{
    const double d = width;
    // The convolutions' weights are F16 in every file; so is the attention's arithmetic rate.
    const double convolutions = kWindowFrames * d * 3 * melBands + kWindowPositions * d * 3 * d;
    const double attention = encoderLayers * 2 * kWindowPositions * kWindowPositions * d;
    const double projections = encoderLayers * 12 * kWindowPositions * d * d;  // Q, K, V, out, 4× MLP
    const double f16 = rate(speed.windowRate, Weights::f16);
    return kAttentionFactor * (convolutions + attention) / f16
        + kProjectionFactor * projections / rate(speed.windowRate, weights);
}

double SpeechModelShape::stepSeconds(const ProductSpeed& speed) const
{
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

QString SpeechModelShape::perDictationText(double seconds)
{
    return QStringLiteral("about %1 s per dictation on this computer").arg(std::max(0.1, seconds), 0, 'f', 1);
}
