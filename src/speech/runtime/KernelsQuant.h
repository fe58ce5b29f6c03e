#pragma once

#include "speech/runtime/TensorType.h"

#include <cstddef>
#include <cstdint>

// Products on block-quantised weight rows (Q8_0, Q5_0, Q5_1: runs of 32 values sharing an F16
// scale, and for Q5_1 an F16 minimum; Q4_K, Q5_K, Q6_K: super-blocks of 256, see KQuantBlocks.h),
// read in place at the AVX2 and AVX-512 levels. (The portable level expands rows to floats and
// multiplies them in the reference engines' order instead; see Kernels.cpp.)
//
// A decoder step multiplies one token's activations by every decoder weight once, so it is
// bound by the bytes it reads: a Q5_0 row is a third of the bytes of its F16 form. Expanding each
// row to floats before the product spent that saving on writing and re-reading the floats; these
// kernels turn each block into floats in registers and multiply there, so nothing but the blocks
// themselves crosses the memory bus. The result is the dequantise-then-multiply product up to
// the order of the float additions (no value is rounded more coarsely than in that product).
//
// Each `dot*` returns a · row over `count` values, `count` a multiple of the type's block (32, or
// 256 for the K types), `data` the row's first block (no alignment needed). The AVX2 and AVX-512 ones live in translation units built
// for those levels and are only called after the processor was checked.
namespace runtime {

namespace scalar {
struct Q8Block;
}

// How far ahead of the block being read the one-token kernels ask for the weights (these and the
// F16 ones). A step's weights are one long stream, yet the hardware prefetchers alone left the
// kernels waiting on memory, from 4 KB or 2 MB pages alike: a small-shaped Q5_1 step on one core
// took 45 ms without, 33 ms at 512 bytes ahead, 27 ms at 1–4 KB; a base-shaped F16 step 13.5
// ms without, 11 ms with.
constexpr int kPrefetchBytes = 2048;

// Rows of the `dot*Rows` kernels: out[r] = a · row r for r < kBlockRows, rows `stride` bytes
// apart, each the same sum, in the same order, as the one-row kernel gives.
constexpr int kBlockRows = 4;

// Up to three token rows of activations rounded to Q8_0 blocks, for the integer products: row t's
// blocks, each block's scale as a float, and each block's scale × the sum of its bytes (exact in a
// float), the scale and sum lists readable eight floats past their last block.
struct RoundedInputs {
    int tokens = 0;
    const scalar::Q8Block* blocks[3] = {};
    const float* scales[3] = {};
    const float* sums[3] = {};
};

namespace avx2 {
// out[t · rows + j] = rounded row t · weight row j for `rows` Q8_0, Q5_0 or Q5_1 rows `stride`
// bytes apart, each block's products summed in integers (see KernelsQuantAvx2.cpp). A row's
// result does not depend on how many tokens or rows come with it.
void roundedDots(TensorType type, const RoundedInputs& in, const std::uint8_t* data, std::size_t stride, int count,
                 int rows, float* out);
// `count` values (a multiple of 32) rounded to Q8_0 blocks, bit for bit as scalar::quantizeQ8
// rounds them (and roundToQ8 reads them back): the inputs of the integer products.
void quantizeQ8(const float* in, scalar::Q8Block* out, int count);
float dotQ8(const float* a, const std::uint8_t* data, int count);
float dotQ5_0(const float* a, const std::uint8_t* data, int count);
float dotQ5_1(const float* a, const std::uint8_t* data, int count);
float dotQ4_K(const float* a, const std::uint8_t* data, int count);
float dotQ5_K(const float* a, const std::uint8_t* data, int count);
float dotQ6_K(const float* a, const std::uint8_t* data, int count);
// Block rows (`type` 8 Q8_0, 6 Q5_0, 7 Q5_1, and the K types) to floats, as dequantizeRow does;
// the many-row products convert each weight row once per panel with it.
void dequantizeBlocks(int type, const std::uint8_t* data, float* out, int count);
void dequantizeKBlocks(TensorType type, const std::uint8_t* data, float* out, int count);
void dotQ8Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out);
void dotQ5_0Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out);
void dotQ5_1Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out);
}  // namespace avx2

namespace avx512 {
float dotQ8(const float* a, const std::uint8_t* data, int count);
float dotQ5_0(const float* a, const std::uint8_t* data, int count);
float dotQ5_1(const float* a, const std::uint8_t* data, int count);
float dotQ4_K(const float* a, const std::uint8_t* data, int count);
float dotQ5_K(const float* a, const std::uint8_t* data, int count);
float dotQ6_K(const float* a, const std::uint8_t* data, int count);
void dotQ8Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out);
void dotQ5_0Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out);
void dotQ5_1Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out);
}  // namespace avx512

}  // namespace runtime
