#pragma once

#include "speech/runtime/Kernels.h"

// Products of many rows on the AMX tiles (TDPBF16PS), for processors that have AMX BF16 and
// AVX-512 BF16. Like the other levels' kernels these live in their own translation unit and are
// only called after `available()` said yes.
//
// The tiles multiply BF16 values (8 significant bits) and sum in F32. One BF16 rounding of the
// activations and weights would put errors of about 2⁻⁹ into every product, far beyond what the
// runtime's layer-by-layer agreement allows, so every value is split into a BF16 head and a BF16
// tail (x = head + tail to about 2⁻¹⁷; an F16 weight is split exactly) and a product sums
// head·head + head·tail + tail·head: three tile products per value pair, the missing tail·tail
// term below 2⁻¹⁸ of each term. That still leaves the tiles several times faster than AVX-512
// FMAs on F32.
//
// Weights are converted as each product reads them (packed per task, like the F32 panels of the
// AVX-512 level): the model file keeps the only copy, so a large model needs no extra gigabyte.
namespace runtime::amx {

// True when the processor has AMX BF16 and AVX-512 BF16 and Linux let this process use the tile
// registers (asked once, for the whole process; a kernel without AMX support refuses).
bool available();

// True when, beyond available(), the processor multiplies bytes on the tiles (AMX-INT8).
bool integerAvailable();

// As runtime::matmul, for any M (worth it from a few dozen rows) and any B type.
void matmul(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
            ThreadPool* pool, float alpha, bool accumulate);

// As runtime::matmulQ8Inputs, for Q8_0 weights and any M, after integerAvailable() said yes.
// The rounded inputs are kept as bytes laid out for the tiles (16 rows at a time, each block's
// 32 values as 8 groups of 4 beside the other rows'), the weights' blocks are loaded straight
// from the file as tiles of 16 rows by 32 bytes, and one tile product gives the exact integer
// sums of one block for 16 × 16 outputs: no weight is converted at all.
void matmulQ8(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
              ThreadPool* pool, float alpha, bool accumulate);

// As ops::attention without a causal mask (the encoder's self-attention), for at least 32
// queries. Each head's keys and values are split into tiles once; each task then takes a block
// of queries through scores, softmax and the weighted sum of values without leaving L2, instead
// of writing the scores out and splitting them again for a second product.
void attention(const float* q, int queries, const float* k, const float* v, int keys, int state, int heads, float* out,
               ThreadPool* pool);

}  // namespace runtime::amx
