#pragma once

#include "speech/runtime/TensorType.h"

#include <cstdint>

// Products of quantised weights with inputs quantised to integers, in the arithmetic of the
// engine the published Parakeet files were made for, for the portable kernel level: there every
// such product gives that engine's result bit for bit, so that greedy decoding of random-weight
// files (whose token choices are full of near-ties) can be checked token for token against it.
// The faster levels keep their own orders of addition (see matmulQ8Inputs in Kernels.h).
//
// The arithmetic: inputs are quantised per block (Q8_0 for Q8_0 weights, Q8_K for the K-quants);
// a block's integer products are summed exactly, in eight lanes of four neighbouring values each
// (value i of a run of 32 belongs to lane (i mod 32) / 4); each lane is scaled by the product of
// the two blocks' scales (a float product of the two decoded scales) and accumulated over the
// blocks with one fused multiply-add; at the end the eight lane totals are added as halves of
// halves (i + (i + 4), then the first and third and the second and fourth of those, then the two).
// The K-quants' lanes hold their 6-bit or 8-bit sub-block scales inside the integer sums; their
// minimums (Q4_K, Q5_K) are applied per super-block from the inputs' 16-value sums: Q4_K in four
// float lanes of two sub-blocks (added (0 + 2) + (1 + 3) at the end), Q5_K as one float sum; both
// are added after the eight lanes. Q6_K's offset of 32 is taken off each lane's integer sum, lane
// j holding it for the two sub-blocks of run j.
namespace runtime::scalar {

// 32 inputs as bytes and an F16 scale: value i is q[i] · d.
struct Q8Block {
    std::uint16_t d;
    std::int8_t q[32];
};

// 256 inputs as bytes, a float scale and the sums of each run of 16 bytes.
struct Q8KBlock {
    float d;
    std::int8_t q[256];
    std::int16_t sums[16];
};

// Per 32 values the largest magnitude m gives the scale F16(m / 127); values become
// round-to-even(x · 127 / m). `count` a multiple of 32.
void quantizeQ8(const float* in, Q8Block* out, int count);
// Per 256 values the value of largest magnitude M (the first, on ties) gives the scale −127 / M;
// values become min(127, round-to-even(scale · x)), read back as q / scale. `count` a multiple of 256.
void quantizeQ8K(const float* in, Q8KBlock* out, int count);

// A Q8_0 row (`w`, 34-byte blocks) · quantised inputs over `count` values.
float dotQ8Q8(const std::uint8_t* w, const Q8Block* x, int count);
// A Q4_K, Q5_K or Q6_K row · quantised inputs over `count` values.
float dotKQ8K(TensorType type, const std::uint8_t* w, const Q8KBlock* x, int count);

}  // namespace runtime::scalar
