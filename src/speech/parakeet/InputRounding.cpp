#include "speech/parakeet/InputRounding.h"

#include "speech/runtime/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace parakeet {

namespace {

// Round to nearest, ties to even, for |x| < 2²²: adding 1.5 · 2²³ leaves no fraction bits.
inline float roundEven(float x)
{
    return (x + 12582912.0f) - 12582912.0f;
}

// Q8_K as the GGUF format defines it: per 256 values, the value of largest magnitude `m` sets the
// scale −127/m; values become round-to-nearest(scale · x), at most 127, and read back as q / scale.
void roundQ8K(const float* in, float* out, std::size_t count)
{
    for (std::size_t b = 0; b < count; b += 256) {
        float largest = 0, signedLargest = 0;
        for (std::size_t i = b; i < b + 256; ++i)
            if (std::fabs(in[i]) > largest) {
                largest = std::fabs(in[i]);
                signedLargest = in[i];
            }
        if (largest == 0) {
            std::fill(out + b, out + b + 256, 0.0f);
            continue;
        }
        const float scale = -127.0f / signedLargest;
        const float d = 1.0f / scale;
        for (std::size_t i = b; i < b + 256; ++i)
            out[i] = d * std::min(127.0f, roundEven(scale * in[i]));
    }
}

}  // namespace

void roundToHalf(const float* in, std::size_t count, float* out)
{
    thread_local std::vector<std::uint16_t> halves;
    halves.resize(count);
    runtime::floatToHalf(in, halves.data(), int(count));
    runtime::dequantizeRow(runtime::TensorType::F16, reinterpret_cast<const std::uint8_t*>(halves.data()), out, count);
}

bool roundsInputsFor(runtime::TensorType weights)
{
    using runtime::TensorType;
    return weights == TensorType::F16 || weights == TensorType::Q8_0 || weights == TensorType::Q5_0
           || weights == TensorType::Q5_1 || runtime::isKQuant(weights);
}

bool roundInputs(runtime::TensorType weights, const float* in, std::size_t rows, std::size_t cols, float* out)
{
    using runtime::TensorType;
    if (weights == TensorType::F16) {
        roundToHalf(in, rows * cols, out);
        return true;
    }
    if (weights == TensorType::Q8_0 || weights == TensorType::Q5_0 || weights == TensorType::Q5_1) {
        for (std::size_t r = 0; r < rows; ++r)
            runtime::roundToQ8(in + r * cols, out + r * cols, cols);
        return true;
    }
    if (runtime::isKQuant(weights)) {
        for (std::size_t r = 0; r < rows; ++r)
            roundQ8K(in + r * cols, out + r * cols, cols);
        return true;
    }
    return false;
}

}  // namespace parakeet
