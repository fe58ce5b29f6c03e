// bench_model_speed MODEL... [--threads N] [--cpu-time]
// bench_model_speed --choice [--languages en,de] [--threads N]
//
// Puts the default-model prediction next to what the runtime really takes: measures this
// computer's product speed (as the application does at first start), then for each model file
// predicts and times one full-window encoder pass (median of three) and a decoder step (median of
// 40), and prints both with the prediction's error; for a Parakeet (GGUF) file the encoder over
// 5 s of audio and the whole recognition of it. Run it on generated files of the catalogue's
// shapes (tools/whisper/whisper-generate-model) to check or refit the overhead factors in
// SpeechModelShape.
//
// With --cpu-time everything, the measurement included, is timed in the process's CPU time: on a
// machine shared with other work, a 10 ms product and a 2 s encoder pass see different shares of
// the processor in wall time, which says nothing about the prediction.
//
// With --choice it measures as the application does at first start (its rounds, its pauses, the
// fastest rate of each product) and prints every catalogue model's predicted time for a 5 s
// dictation and the default the choice makes for the given languages (English when none), after
// the first round alone and after all of them: run it on a quiet and on a busy machine to see
// how stable the choice is.

#include "app/DefaultModelChoice.h"
#include "base/SettingsStore.h"
#include "speech/SpeechModel.h"
#include "speech/ProductSpeed.h"
#include "speech/SpeechModelShape.h"
#include "speech/parakeet/Engine.h"
#include "speech/recognizer/FamilySpeechRecognizer.h"
#include "speech/recognizer/ProductSpeedMeter.h"
#include "speech/runtime/Error.h"
#include "speech/whisper/Engine.h"
#include "speech/whisper/MelSpectrogram.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

ProductSpeedMeter::Stopwatch g_now = &ProductSpeedMeter::wallSeconds;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

SpeechModelShape shapeOf(const whisper::Model& model)
{
    const whisper::Hyperparameters& h = model.hparams();
    SpeechModelShape shape;
    shape.encoderLayers = h.audioLayers;
    shape.decoderLayers = h.textLayers;
    shape.width = h.audioState;
    shape.melBands = h.melBands;
    shape.vocabulary = h.vocabularySize;
    switch (model.encoderBlocks.front().mlpIn.weight.type) {
    case runtime::TensorType::Q5_0: shape.weights = SpeechModelShape::Weights::q5_0; break;
    case runtime::TensorType::Q5_1: shape.weights = SpeechModelShape::Weights::q5_1; break;
    default: shape.weights = SpeechModelShape::Weights::f16; break;
    }
    return shape;
}

// A Parakeet file's shape, as SpeechModelShape::forModel gives the catalogue's.
SpeechModelShape shapeOf(const parakeet::Network& network)
{
    SpeechModelShape shape;
    shape.family = SpeechModelShape::Family::parakeet;
    shape.encoderLayers = int(network.layers.size());
    shape.width = network.shape.state;
    shape.melBands = network.shape.bands;
    shape.vocabulary = network.transducer.vocabulary;
    shape.predictorWidth = network.transducer.width;
    shape.predictorLayers = int(network.transducer.lstm.size());
    shape.durations = int(network.transducer.durations.size());
    const bool q8 = network.layers.front().ff1In.weight.type == runtime::TensorType::Q8_0;
    shape.weights = q8 ? SpeechModelShape::Weights::q8_0 : SpeechModelShape::Weights::f16;
    const bool decoderQ8 = network.transducer.jointOut.weight.type == runtime::TensorType::Q8_0;
    shape.decoderWeights = decoderQ8 ? SpeechModelShape::Weights::q8_0 : SpeechModelShape::Weights::f16;
    return shape;
}

// A Parakeet file: the encoder over 5 s of audio (median of three) and the whole recognition
// (features, encoder and greedy decoding; median of three) against their predictions. The audio
// is quiet noise: the encoder's work depends only on the length, and a random-weight file's
// decoder emits about as many tokens for noise as for speech.
void benchParakeet(const std::string& file, const ProductSpeed& speed, int threads)
{
    const std::unique_ptr<parakeet::Engine> engine = parakeet::Engine::load(file, threads);
    const SpeechModelShape shape = shapeOf(engine->network());
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> audio(std::size_t(16000 * SpeechModelShape::kDictationSeconds));
    for (float& v : audio)
        v = noise(random);
    const parakeet::MelFeatures::Result features = engine->features(audio.data(), audio.size());
    std::vector<double> encoder, whole;
    for (int r = 0; r < 3; ++r) {
        const double start = g_now();
        engine->encode(features);
        encoder.push_back(g_now() - start);
    }
    std::size_t tokens = 0;
    for (int r = 0; r < 3; ++r) {
        const double start = g_now();
        tokens = engine->transcribe(audio.data(), audio.size()).tokens.size();
        whole.push_back(g_now() - start);
    }
    const double predictedEncoder = shape.encoderSeconds(speed), predictedWhole = shape.recognitionSeconds(speed);
    const double measuredEncoder = median(encoder), measuredWhole = median(whole);
    std::printf("%s (Parakeet, %d layers, width %d, vocabulary %d, %s)\n", file.c_str(), shape.encoderLayers, shape.width,
                shape.vocabulary, qPrintable(SpeechModelShape::weightsName(shape.weights)));
    std::printf("  encoder, 5 s: predicted %.3f s, measured %.3f s, error %+.0f %%\n", predictedEncoder, measuredEncoder,
                100 * (predictedEncoder / measuredEncoder - 1));
    std::printf("  5 s dictation (%zu tokens): predicted %.3f s, measured %.3f s, error %+.0f %%\n", tokens, predictedWhole,
                measuredWhole, 100 * (predictedWhole / measuredWhole - 1));
}

// Each catalogue model's prediction and the default for `languages`.
void printChoice(const char* title, const ProductSpeed& speed, const QStringList& languages)
{
    std::printf("%s: window f16 %.0f G/s, step f16 %.1f G/s, utterance q8_0 %.0f G/s\n", title,
                speed.windowRate.value("f16") / 1e9, speed.stepRate.value("f16") / 1e9,
                speed.utteranceRate.value("q8_0") / 1e9);
    const auto predicted = [&speed](const SpeechModel& model) -> std::optional<double> {
        const std::optional<SpeechModelShape> shape = SpeechModelShape::forModel(model.id);
        return shape ? std::optional<double>(shape->recognitionSeconds(speed)) : std::nullopt;
    };
    for (const SpeechModel& model : SpeechModel::catalogue())
        std::printf("  %-48s %6.2f s%s\n", qPrintable(model.id), *predicted(model),
                    model.covers(languages) ? "" : "  (does not cover the languages)");
    std::printf("  default for %s: %s\n", qPrintable(languages.join(QLatin1Char(','))),
                qPrintable(DefaultModelChoice::choose(SpeechModel::catalogue(), predicted, languages)));
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> files;
    int threads = 0;
    bool choice = false;
    QStringList languages{QStringLiteral("en")};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--choice") == 0)
            choice = true;
        else if (std::strcmp(argv[i], "--languages") == 0 && i + 1 < argc)
            languages = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
        else if (std::strcmp(argv[i], "--cpu-time") == 0)
            g_now = &processCpuSeconds;
        else
            files.emplace_back(argv[i]);
    }
    if (files.empty() && !choice) {
        std::fputs("usage: bench_model_speed MODEL... [--threads N] [--cpu-time]\n"
                   "       bench_model_speed --choice [--languages en,de] [--threads N]\n", stderr);
        return 2;
    }
    SettingsStore store;
    if (threads > 0)
        store.set(QStringLiteral("speech.threads"), threads);
    const ProcessorIdentity processor = ProcessorIdentity::current(store);

    if (choice) {
        // As ProductSpeedMeter::measureInBackground, with the pauses slept here.
        const double start = ProductSpeedMeter::wallSeconds();
        const ProductSpeed first = ProductSpeedMeter::measure(processor);
        ProductSpeed best = first;
        for (int r = 1; r < ProductSpeedMeter::kRounds; ++r) {
            std::this_thread::sleep_for(std::chrono::duration<double>(ProductSpeedMeter::kPauseSeconds));
            best = ProductSpeed::fastest(best, ProductSpeedMeter::measure(processor));
        }
        std::printf("processor: %s, %d threads, kernels %s; %d rounds in %.2f s\n", qPrintable(processor.model),
                    processor.threads, qPrintable(best.kernels), ProductSpeedMeter::kRounds,
                    ProductSpeedMeter::wallSeconds() - start);
        printChoice("first round alone", first, languages);
        printChoice("all rounds", best, languages);
        return 0;
    }

    const double measureStart = ProductSpeedMeter::wallSeconds();
    const ProductSpeed speed = ProductSpeedMeter::measure(processor, g_now);
    const double measureSeconds = ProductSpeedMeter::wallSeconds() - measureStart;
    std::printf("processor: %s, %d threads, kernels %s; measured in %.3f s\n", qPrintable(processor.model),
                processor.threads, qPrintable(speed.kernels), measureSeconds);
    for (const QString& key : speed.windowRate.keys())
        std::printf("  %-5s window %.1f G multiply-adds/s, step %.2f G values/s\n", qPrintable(key),
                    speed.windowRate.value(key) / 1e9, speed.stepRate.value(key) / 1e9);
    for (const QString& key : speed.utteranceRate.keys())
        std::printf("  %-5s utterance %.1f G multiply-adds/s\n", qPrintable(key), speed.utteranceRate.value(key) / 1e9);

    try {
        for (const std::string& file : files) {
            if (FamilySpeechRecognizer::familyOf(QString(), QString::fromStdString(file)) == SpeechModel::Family::parakeet) {
                benchParakeet(file, speed, processor.threads);
                continue;
            }
            whisper::Engine engine(whisper::Model::load(file), processor.threads);
            const SpeechModelShape shape = shapeOf(engine.model());
            std::vector<float> silence(whisper::MelSpectrogram::kWindowSamples / 6);  // 5 s
            const whisper::MelSpectrogram::Result mel = engine.mel(silence.data(), silence.size());
            std::vector<double> encoder;
            for (int r = 0; r < 3; ++r) {
                const double start = g_now();
                engine.encode(mel);
                encoder.push_back(g_now() - start);
            }
            engine.setAudio(silence.data(), silence.size());
            const whisper::SpecialTokens& special = engine.model().special();
            std::vector<float> logits;
            std::vector<int> prompt{special.startOfTranscript};
            if (special.multilingual)
                prompt.insert(prompt.end(), {special.languageToken("en"), special.transcribe});
            prompt.push_back(special.noTimestamps);
            engine.append(prompt, {int(prompt.size()) - 1}, logits);
            std::vector<double> steps;
            for (int s = 0; s < 40; ++s) {
                const double start = g_now();
                engine.append({special.startOfTranscript + 1 + s}, {0}, logits);
                steps.push_back(g_now() - start);
            }
            const double predictedEncoder = shape.encoderSeconds(speed);
            const double predictedStep = shape.stepSeconds(speed);
            const double measuredEncoder = median(encoder), measuredStep = median(steps);
            std::printf("%s (%d+%d layers, width %d, %s)\n", file.c_str(), shape.encoderLayers, shape.decoderLayers,
                        shape.width, qPrintable(SpeechModelShape::weightsName(shape.weights)));
            std::printf("  encoder: predicted %.3f s, measured %.3f s, error %+.0f %%\n", predictedEncoder,
                        measuredEncoder, 100 * (predictedEncoder / measuredEncoder - 1));
            std::printf("  decoder step: predicted %.2f ms, measured %.2f ms, error %+.0f %%\n", predictedStep * 1000,
                        measuredStep * 1000, 100 * (predictedStep / measuredStep - 1));
            if (g_now != &processCpuSeconds)
                std::printf("  5 s dictation: predicted %.2f s\n", shape.recognitionSeconds(speed));
        }
    } catch (const runtime::Error& e) {
        std::fprintf(stderr, "bench_model_speed: %s\n", e.what());
        return 1;
    }
    return 0;
}
