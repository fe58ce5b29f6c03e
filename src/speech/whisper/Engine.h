#pragma once

#include "speech/runtime/ThreadPool.h"
#include "speech/whisper/Decoder.h"
#include "speech/whisper/Encoder.h"
#include "speech/whisper/Model.h"
#include "speech/whisper/Runtime.h"
#include "speech/whisper/Transcriber.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace whisper {

// A loaded model with its threads and decoder caches: the runtime's WindowModel. One engine runs
// one transcription at a time (callers serialise); it may be used from any one thread at a time.
class Engine final : public WindowModel {
public:
    // `threads` ≤ 0: every core. Throws Error, before allocating anything, when the computer has
    // less free memory than the engine's buffers need (see workingMemory).
    explicit Engine(std::shared_ptr<const Model> model, int threads = 0);

    // The bytes an engine for a model of this shape allocates besides the mapped weights: the
    // decoder's self- and cross-attention caches, the encoder's work area, the per-token rows and
    // the logits. An upper bound, computed from the hyper-parameters alone.
    static std::uint64_t workingMemory(const Hyperparameters& h);
    // Throws Error in words when `available` bytes cannot hold workingMemory(h).
    static void checkMemory(const Hyperparameters& h, std::uint64_t available);
    // The memory the system could give this process now (MemAvailable), or the largest value
    // when it cannot tell.
    static std::uint64_t availableMemory();

    const Model& model() const { return *model_; }
    int threads() const { return pool_.size(); }

    // Decodes `count` samples (16 kHz mono) and returns the texts of the windows, in order.
    std::vector<std::string> transcribe(const float* samples, std::size_t count, const DecodeOptions& options);
    std::vector<WindowResult> transcribeWindows(const float* samples, std::size_t count, const DecodeOptions& options);

    // The stages of a window, for tools and benchmarks.
    MelSpectrogram::Result mel(const float* samples, std::size_t count) const;
    std::vector<float> encode(const MelSpectrogram::Result& mel);

    int textContext() const override { return model_->hparams().textContext; }
    void setAudio(const float* samples, std::size_t count) override;
    void resetTokens() override { decoder_.reset(); }
    void append(const std::vector<int>& tokens, const std::vector<int>& rows, std::vector<float>& logits) override;
    void rewind(int count) override { decoder_.rewind(count); }

private:
    std::shared_ptr<const Model> model_;
    ThreadPool pool_;
    Encoder encoder_;
    Decoder decoder_;
    // The running transcription's cancel question, asked between encoder layers.
    std::function<bool()> cancelled_;
};

}  // namespace whisper
