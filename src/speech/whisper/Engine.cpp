#include "speech/whisper/Engine.h"

#include "speech/whisper/Error.h"

namespace whisper {

Engine::Engine(std::shared_ptr<const Model> model, int threads)
    : model_(std::move(model)),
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
    const std::vector<float> encoded = encode(spectrogram);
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
    return transcriber.transcribe(samples, count, options);
}

std::vector<std::string> Engine::transcribe(const float* samples, std::size_t count, const DecodeOptions& options)
{
    return Transcriber::texts(transcribeWindows(samples, count, options));
}

}  // namespace whisper
