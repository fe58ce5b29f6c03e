#pragma once

// Horizontal sums and maxima for the AVX2 kernels. Include only from files compiled for AVX2 (the ones
// CMakeLists.txt gives -mavx2). Internal linkage on purpose: a file compiled for a higher level
// including this would otherwise let the linker keep its copy, with instructions an AVX2-only
// processor does not have.

#include <immintrin.h>

namespace runtime::avx2 {
namespace {

// The sum of the eight lanes of `v`.
inline float sum8(__m256 v)
{
    const __m128 lo = _mm256_castps256_ps128(v);
    const __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// The largest of the eight lanes of `v`.
inline float max8(__m256 v)
{
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    return _mm_cvtss_f32(m);
}

// The largest magnitude of the 32 values at `in`, which are left loaded in x[0..3]. A NaN among
// them is passed over (the running largest is max's second operand), as std::max(largest, NaN)
// passes it over in the portable rounding: the block rounding kernels take their scale from this.
inline float largestMagnitude32(const float* in, __m256* x)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 largest = _mm256_setzero_ps();
    for (int q = 0; q < 4; ++q) {
        x[q] = _mm256_loadu_ps(in + 8 * q);
        largest = _mm256_max_ps(_mm256_and_ps(x[q], magnitude), largest);
    }
    return max8(largest);
}

}  // namespace
}  // namespace runtime::avx2
