#pragma once

#include <cstddef>
#include <cstdint>

// The AVX2 + FMA + F16C kernels. They live in their own translation unit, compiled for that
// level, and are only called after the processor was checked to support it.
namespace runtime::avx2 {

float dot(const float* a, const float* b, int n);
float dotHalf(const float* a, const std::uint16_t* b, int n);
void halfToFloat(const std::uint16_t* in, float* out, int n);
void floatToHalf(const float* in, std::uint16_t* out, int n);
void axpy(float alpha, const float* x, float* y, int n);
// out[c] = Σ_s p[s] · v[s · stride + c] for c < d: one query's attention output over n keys.
void weightedSum(const float* p, int n, const float* v, std::size_t stride, float* out, int d);
// As weightedSum, over F16 rows.
void weightedSumHalf(const float* p, int n, const std::uint16_t* v, std::size_t stride, float* out, int d);
// x[i] = exp(x[i] − shift) for i < n, returning their sum (relative error about 2e-7).
float expShiftSum(float* x, int n, float shift);
// Softmax of n values in place.
void softmax(float* x, int n);
// As runtime::roundToQ8, the same values eight at a time.
void roundToQ8(const float* in, float* out, std::size_t count);
// As runtime::layerNorm, eight rows at a time (each row's sums in a lane of their own, so in the
// same order and with the same roundings as one row at a time).
void layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out);
// As runtime::gatedSigmoid, with expShiftSum's exponential.
void gatedSigmoid(const float* a, const float* g, float* out, int n);
// The exact (erf) GELU of n values in place, erf to about 2e-7.
void gelu(float* x, int n);
// c[r * 3 + j] = A row r · B row j for r < 4, j < 3, over k values (k a multiple of 8).
void tile4x3(const float* a, int lda, const float* const* b, int k, float* c);
// The register-tiled core of the large products: the 6 × 16 block at `c` (rows `ldc` apart) of
// A rows · a packed panel of 16 B rows over k values. `b` holds the panel value-major
// (b[k * 16 + j] is B row j, value k). Only the first `rows` (≤ 6) rows and `cols` (≤ 16) columns
// are stored, as alpha · sum, plus what C holds with `accumulate`, plus bias[j] when `bias` is
// given (the caller passes it with the first slice of K only).
void kernel6x16(const float* a, int lda, const float* b, int k, float* c, int ldc, int rows, int cols,
                bool accumulate, float alpha, const float* bias);
// A panel as kernel6x16 (and avx512::kernel12x32) read it: dst[k * width + j] = rows[j][k] for
// j < count, zero for count ≤ j < width (`width` a multiple of 8), k < K; eight rows by eight
// values at a time, transposed in registers.
void packPanel(const float* const* rows, int count, int K, int width, float* dst);
// As packPanel for Q8_0 rows (K a multiple of 32), decoding each block's values straight into
// the panel, as dequantizeBlocks would give them.
void packPanelQ8(const std::uint8_t* const* rows, int count, int K, int width, float* dst);

}  // namespace runtime::avx2
