#pragma once

#include "speech/runtime/Kernels.h"

// Products of many rows on inputs rounded to bytes, in integers, for the AVX2 level (plain AVX2,
// FMA and F16C, so that the level runs on any AVX2 laptop). Built for that level in a translation
// unit of its own and only called after the processor was checked.
//
// A's rows are quantised once per product, as the portable level quantises them (Q8_0 blocks of
// 32 for Q8_0 weights, Q8_K super-blocks of 256 for the K-quants: the values matmulQ8Inputs and
// matmulQ8KInputs round to), and kept as 16-bit integers. Each task packs its panels of 16 weight
// rows as 16-bit integers too, two neighbouring values of eight rows per register, so that one
// `vpmaddwd` with a broadcast pair of inputs gives 16 products summed in pairs: twice the products
// per instruction of the float FMA kernel, on the multiply ports, while the additions of the pairs
// go to the port the multiplies do not use. Each block's products (a Q8_0 block, or a whole K-quant
// super-block with the 6- or 8-bit sub-block scales already multiplied into the weights) are
// summed exactly in 32-bit integers, then converted and accumulated with one FMA by the product of
// the two blocks' scales. The Q4_K and Q5_K minimums are one more short integer product per
// super-block: the eight sub-block minimums against the inputs' sums over each sub-block, scaled by
// the weights' dmin. So the results are the portable level's integer products up to the order of
// the float additions.
namespace runtime::avx2 {

// As matmulQ8Inputs with B a Q8_0 matrix (B.cols a multiple of 32).
void matmulQ8Integer(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                     ThreadPool* pool, float alpha, bool accumulate);
// As matmulQ8KInputs with B a Q4_K, Q5_K or Q6_K matrix (B.cols a multiple of 256).
void matmulQ8KInteger(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                      ThreadPool* pool, float alpha, bool accumulate);

}  // namespace runtime::avx2
