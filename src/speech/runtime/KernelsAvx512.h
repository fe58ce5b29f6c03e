#pragma once

#include <cstddef>
#include <cstdint>

// The AVX-512 (F, BW, VL) kernels, 16 floats wide; like the AVX2 ones they live in their own
// translation unit and are only called after the processor was checked.
namespace runtime::avx512 {

float dot(const float* a, const float* b, int n);
float dotHalf(const float* a, const std::uint16_t* b, int n);
void halfToFloat(const std::uint16_t* in, float* out, int n);
// As avx2::weightedSum and avx2::weightedSumHalf.
void weightedSum(const float* p, int n, const float* v, std::size_t stride, float* out, int d);
void weightedSumHalf(const float* p, int n, const std::uint16_t* v, std::size_t stride, float* out, int d);
// As avx2::gatedSigmoid, sixteen values at a time (the same bits).
void gatedSigmoid(const float* a, const float* g, float* out, int n);
// As avx2::layerNorm, sixteen rows at a time (each row's sums in a lane of their own: the same bits).
void layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out);
// c[r * 3 + j] = A row r · B row j for r < 4, j < 3, over k values (k a multiple of 16).
void tile4x3(const float* a, int lda, const float* const* b, int k, float* c);
// As avx2::kernel6x16, for 12 rows and a panel of 32 B rows (b[k * 32 + j]): the 12 × 32 block
// at `c`, storing the first `rows` (≤ 12) rows and `cols` (≤ 32) columns.
void kernel12x32(const float* a, int lda, const float* b, int k, float* c, int ldc, int rows, int cols,
                 bool accumulate, float alpha, const float* bias);

}  // namespace runtime::avx512
