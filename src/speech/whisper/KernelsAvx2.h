#pragma once

#include <cstdint>

// The AVX2 + FMA + F16C kernels. They live in their own translation unit, compiled for that
// level, and are only called after the processor was checked to support it.
namespace whisper::avx2 {

float dot(const float* a, const float* b, int n);
float dotHalf(const float* a, const std::uint16_t* b, int n);
void halfToFloat(const std::uint16_t* in, float* out, int n);
void axpy(float alpha, const float* x, float* y, int n);
// Block rows (Q8_0, Q5_0, Q5_1; `count` a multiple of 32) to floats, as dequantizeRow does.
void dequantizeBlocks(int type, const std::uint8_t* data, float* out, int count);
// x[i] = exp(x[i] − shift) for i < n, returning their sum (relative error about 2e-7).
float expShiftSum(float* x, int n, float shift);
// c[r * 3 + j] = A row r · B row j for r < 4, j < 3, over k values (k a multiple of 8).
void tile4x3(const float* a, int lda, const float* const* b, int k, float* c);

}  // namespace whisper::avx2
