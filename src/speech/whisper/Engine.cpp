#include "speech/whisper/Engine.h"

#include "speech/runtime/Error.h"
#include "speech/whisper/Runtime.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace whisper {

namespace {

std::shared_ptr<const Model> withMemoryFor(std::shared_ptr<const Model> model)
{
    Engine::checkMemory(model->hparams(), Engine::availableMemory());
    return model;
}

}  // namespace

std::uint64_t Engine::workingMemory(const Hyperparameters& h)
{
    const std::uint64_t f = sizeof(float);
    const std::uint64_t state = std::uint64_t(std::max(h.audioState, h.textState));
    const std::uint64_t layers = std::uint64_t(h.textLayers);
    const std::uint64_t audio = std::uint64_t(h.audioContext);
    const std::uint64_t text = std::uint64_t(h.textContext);
    const std::uint64_t n = audio * state;
    const std::uint64_t selfCaches = 2 * layers * text * state;
    const std::uint64_t crossCaches = 2 * layers * n + n;  // plus the projection rows
    const std::uint64_t conv1Columns = 2 * audio * std::uint64_t(h.melBands) * 3;
    const std::uint64_t encoderWork = std::max(9 * n, 2 * n + std::max(conv1Columns, 3 * n)) + 2 * n;
    const std::uint64_t tokenRows = 9 * text * state;  // x, norm, query, attended, 4× MLP, hidden
    const std::uint64_t logits = 2 * std::uint64_t(h.vocabularySize);
    const std::uint64_t positions = (audio + text) * state;
    const std::uint64_t spectrogram = std::uint64_t(h.melBands) * 2 * audio;
    return f * (selfCaches + crossCaches + encoderWork + tokenRows + logits + positions + spectrogram);
}

void Engine::checkMemory(const Hyperparameters& h, std::uint64_t available)
{
    const std::uint64_t needed = workingMemory(h);
    if (needed <= available)
        return;
    constexpr std::uint64_t mb = 1024 * 1024;
    throw Error("The model needs " + std::to_string((needed + mb - 1) / mb) + " MB of memory to run, but only "
                + std::to_string(available / mb) + " MB are free.");
}

std::uint64_t Engine::availableMemory()
{
    std::FILE* info = std::fopen("/proc/meminfo", "r");
    if (!info)
        return std::numeric_limits<std::uint64_t>::max();
    char line[256];
    std::uint64_t available = std::numeric_limits<std::uint64_t>::max();
    while (std::fgets(line, sizeof line, info)) {
        unsigned long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            available = std::uint64_t(kb) * 1024;
            break;
        }
    }
    std::fclose(info);
    return available;
}

Engine::Engine(std::shared_ptr<const Model> model, int threads)
    : model_(withMemoryFor(std::move(model))),
      pool_(threads > 0 ? threads : defaultThreadCount()),
      encoder_(*model_),
      decoder_(*model_)
{
}

MelSpectrogram::Result Engine::mel(const float* samples, std::size_t count) const
{
    return model_->mel().compute(samples, count, MelSpectrogram::kWindowFrames, pool_.size());
}

std::vector<float> Engine::encode(const MelSpectrogram::Result& mel)
{
    return encoder_.run(mel.values, mel.frames, &pool_);
}

void Engine::setAudio(const float* samples, std::size_t count)
{
    if (count > std::size_t(MelSpectrogram::kWindowSamples))
        throw Error("A window of more than 30 seconds was given to the model.");
    const MelSpectrogram::Result spectrogram = mel(samples, count);
    // The encoder is most of a window's work; a cancelled transcription stops within half a layer.
    Encoder::Observer stopWhenCancelled;
    if (cancelled_)
        stopWhenCancelled = [this](const char*, int, const std::vector<float>&) {
            if (cancelled_())
                throw Cancelled();
        };
    const std::vector<float> encoded = encoder_.run(spectrogram.values, spectrogram.frames, &pool_, stopWhenCancelled);
    // The cross-attention rows cost about as much as two encoder layers: not for a cancelled pass.
    if (cancelled_ && cancelled_())
        throw Cancelled();
    decoder_.setAudio(encoded, spectrogram.frames / 2, &pool_);
}

void Engine::append(const std::vector<int>& tokens, const std::vector<int>& rows, std::vector<float>& logits)
{
    logits.resize(rows.size() * std::size_t(model_->hparams().vocabularySize));
    decoder_.append(tokens.data(), int(tokens.size()), rows.data(), int(rows.size()), logits.data(), &pool_);
}

std::vector<WindowResult> Engine::transcribeWindows(const float* samples, std::size_t count,
                                                    const DecodeOptions& options)
{
    Transcriber transcriber(*this, model_->tokenizer());
    cancelled_ = options.cancelled;
    struct Forget {
        std::function<bool()>& f;
        ~Forget() { f = nullptr; }
    } forget{cancelled_};
    return transcriber.transcribe(samples, count, options);
}

std::vector<std::string> Engine::transcribe(const float* samples, std::size_t count, const DecodeOptions& options)
{
    return Transcriber::texts(transcribeWindows(samples, count, options));
}

}  // namespace whisper
