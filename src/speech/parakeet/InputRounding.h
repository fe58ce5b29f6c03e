#pragma once

#include "speech/runtime/TensorType.h"

#include <cstddef>

namespace parakeet {

// The encoder's products take their inputs at the precision the weights' format pairs with, as
// the engines these files were published for compute them: F16 weights meet inputs rounded
// to F16; Q8_0 and Q5 weights meet inputs quantised to Q8_0 blocks (32 values, an F16 scale,
// values rounded to nearest even);
// the K-quants (Q4_K, Q5_K, Q6_K) meet inputs quantised to Q8_K blocks (256 values, a float
// scale); F32 weights meet the inputs as they are. The rounding is far below what the weights'
// own format loses, and it makes our results agree with the reference engine's up to the order
// of float sums, which greedy decoding of random-weight files (our only proof without real
// weights) needs: otherwise near-ties between tokens fall differently.
//
// Whether inputs meeting `weights` are rounded at all (not for F32).
bool roundsInputsFor(runtime::TensorType weights);
// Rounds `rows` rows of `cols` values (`cols` a multiple of the block) from `in` into `out`
// (which may be `in`); returns false, touching nothing, when `weights` needs no rounding.
bool roundInputs(runtime::TensorType weights, const float* in, std::size_t rows, std::size_t cols, float* out);

// One value of `count` rounded to F16 and back; for the subsampling's convolutions, whose F16
// kernels meet F16 inputs.
void roundToHalf(const float* in, std::size_t count, float* out);

}  // namespace parakeet
