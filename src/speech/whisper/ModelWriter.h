#pragma once

#include "speech/whisper/ModelFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace whisper {

// Writes Whisper models in the ggml file format with seeded random weights, for tests and
// benchmarks (no pretrained weights are needed to exercise every code path and measure speed).
//
// Matrices are drawn with variance 1/fan-in so activations stay in range through any depth;
// norms are near 1, biases small, the encoder positions the real sinusoids. Matrices take the
// chosen type; convolutions stay F16 (F32 in an F32 file) and vectors F32, as converters do.
struct RandomModelSpec {
    Hyperparameters hparams;
    TensorType weightType = TensorType::F16;
    std::uint64_t seed = 1;
    std::vector<float> filterbank;         // melBands × 201
    std::vector<std::string> vocabulary;   // BPE tokens in id order
};

// The hyper-parameters of a named shape: "tiny", "base", "small", "large-v3-turbo", "distil-large-v3", or "test"
// (a very small model for unit tests). Throws Error for another name.
Hyperparameters modelShape(const std::string& name, bool multilingual);
// The Slaney-style mel filterbank Whisper was trained with (16 kHz, 400-point FFT, 0–8 kHz).
std::vector<float> melFilterbank(int bands);
// Writes the file. Throws Error when it cannot be written.
void writeRandomModel(const RandomModelSpec& spec, const std::string& path);

}  // namespace whisper
