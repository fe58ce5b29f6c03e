#pragma once

// A 16 × 16 transposition in AVX-512 registers, for the kernels that turn rows into lanes. Include
// only from files compiled for AVX-512 (F); internal linkage on purpose, as in Avx2Sum.h.

#include <immintrin.h>

namespace runtime {
namespace {

// The 16 × 16 floats of `rows` transposed in place: rows[i] lane r becomes rows[r] lane i.
[[gnu::always_inline]] inline void transpose16(__m512* rows)
{
    __m512 t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_unpacklo_ps(rows[i], rows[i + 1]);
        t[i + 1] = _mm512_unpackhi_ps(rows[i], rows[i + 1]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
        // Pairs of rows i and i + 2 within each four (i = 0, 1, 4, 5, …).
        const int first = (i / 4) * 4 + (i / 2) % 2;
        const __m512d a = _mm512_castps_pd(t[first]), b = _mm512_castps_pd(t[first + 2]);
        rows[(i / 4) * 4 + 2 * ((i / 2) % 2)] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, b));
        rows[(i / 4) * 4 + 2 * ((i / 2) % 2) + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, b));
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const int first = (i / 4) * 8 + i % 4;
        t[first] = _mm512_shuffle_f32x4(rows[first], rows[first + 4], 0x88);
        t[first + 4] = _mm512_shuffle_f32x4(rows[first], rows[first + 4], 0xdd);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        rows[j] = _mm512_shuffle_f32x4(t[j], t[j + 8], 0x88);
        rows[j + 8] = _mm512_shuffle_f32x4(t[j], t[j + 8], 0xdd);
    }
}

}  // namespace
}  // namespace runtime
