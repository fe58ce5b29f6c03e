#include "speech/parakeet/InputRounding.h"

#include "speech/runtime/Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace parakeet {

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
            runtime::roundToQ8K(in + r * cols, out + r * cols, cols);
        return true;
    }
    return false;
}

}  // namespace parakeet
