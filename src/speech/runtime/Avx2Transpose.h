#pragma once

// An 8 × 8 transposition in AVX2 registers, for the kernels that turn rows into lanes. Include
// only from files compiled for AVX2; internal linkage on purpose, as in Avx2Sum.h.

#include <immintrin.h>

namespace runtime::avx2 {
namespace {

// The eight rows `v` transposed in place: v[k] lane r becomes v[r] lane k.
inline void transpose8(__m256* v)
{
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(v[i], v[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(v[i], v[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xee);
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xee);
    }
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        v[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

// The same for eight rows of 32-bit integers.
inline void transpose8(__m256i* rows)
{
    __m256 v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = _mm256_castsi256_ps(rows[i]);
    transpose8(v);
    for (int i = 0; i < 8; ++i)
        rows[i] = _mm256_castps_si256(v[i]);
}

}  // namespace
}  // namespace runtime::avx2
