/*
 * AVX-512 kernels for the speech runtime: float and F16 dot products, F16-to-float conversion, a 4
 * × 3 dot-product tile and a 12 × 32 register-tiled product core, plus the gated sigmoid, layer
 * norm and attention weighted sums. Each function is stateless and works in 16-lane registers;
 * most finish a length that is not a multiple of 16 with masked loads and stores, so nothing past
 * the end is read or written. The gate and norm are compiled without multiply-add contraction, and
 * exp16 repeats the AVX2 exponential lane for lane. kernel12x32 reads B as a value-major panel 32
 * floats wide, one row of 32 per K value.
 */
#include "speech/runtime/KernelsAvx512.h"

#include "speech/runtime/Avx512Transpose.h"
#include "speech/runtime/KernelsQuant.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace runtime::avx512 {

// Two accumulators over 32-value steps, then one 16-value step, then a masked tail. For n = 37:
// the main loop covers 0–31, the 16-step is skipped, and the tail covers 32–36. The lanes are
// summed at the end, so the rounding differs from a sequential sum.
float dot(const float* a, const float* b, int n)
{
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
        s1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), s1);
    }
    for (; i + 16 <= n; i += 16)
        s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
    if (i < n) {
        // n − i is 1 to 15 here. For 5 the mask is (1 << 5) − 1 = 0x1F. Masked-off lanes load zero
        // in both operands and add nothing.
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        s1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, a + i), _mm512_maskz_loadu_ps(m, b + i), s1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(s0, s1));
}

// As dot, with b held as F16 and widened to float sixteen values at a time before each
// multiply-add.
float dotHalf(const float* a, const std::uint16_t* b, int n)
{
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
    const auto half16 = [&](int at) {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at)));
    };
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        // One line of weights per pass, asked for well ahead (see kPrefetchBytes).
        _mm_prefetch(reinterpret_cast<const char*>(b + i) + kPrefetchBytes, _MM_HINT_T0);
        s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), half16(i), s0);
        s1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), half16(i + 16), s1);
    }
    for (; i + 16 <= n; i += 16)
        s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), half16(i), s0);
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        // The masked 16-bit load zeroes the missing halves, and these convert to 0.0.
        const __m512 w = _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, b + i));
        s1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, a + i), w, s1);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(s0, s1));
}

// Widens n F16 values to float. The masked tail store leaves out[n] and beyond untouched.
void halfToFloat(const std::uint16_t* in, float* out, int n)
{
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(out + i, _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i))));
    if (i < n) {
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        _mm512_mask_storeu_ps(out + i, m, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, in + i)));
    }
}

// Every step loads 16 values from each of the seven rows with no tail, so each row must hold k
// rounded up to a multiple of 16 readable values. Each B register is reused by all four A rows,
// and the 12 accumulators are reduced only once, at the end.
void tile4x3(const float* a, int lda, const float* const* b, int k, float* c)
{
    const float* a0 = a;
    const float* a1 = a + lda;
    const float* a2 = a + 2 * lda;
    const float* a3 = a + 3 * lda;
    const float* b0 = b[0];
    const float* b1 = b[1];
    const float* b2 = b[2];
    __m512 c00 = _mm512_setzero_ps(), c01 = _mm512_setzero_ps(), c02 = _mm512_setzero_ps();
    __m512 c10 = _mm512_setzero_ps(), c11 = _mm512_setzero_ps(), c12 = _mm512_setzero_ps();
    __m512 c20 = _mm512_setzero_ps(), c21 = _mm512_setzero_ps(), c22 = _mm512_setzero_ps();
    __m512 c30 = _mm512_setzero_ps(), c31 = _mm512_setzero_ps(), c32 = _mm512_setzero_ps();
    for (int i = 0; i < k; i += 16) {
        const __m512 w0 = _mm512_loadu_ps(b0 + i);
        const __m512 w1 = _mm512_loadu_ps(b1 + i);
        const __m512 w2 = _mm512_loadu_ps(b2 + i);
        __m512 x = _mm512_loadu_ps(a0 + i);
        c00 = _mm512_fmadd_ps(x, w0, c00);
        c01 = _mm512_fmadd_ps(x, w1, c01);
        c02 = _mm512_fmadd_ps(x, w2, c02);
        x = _mm512_loadu_ps(a1 + i);
        c10 = _mm512_fmadd_ps(x, w0, c10);
        c11 = _mm512_fmadd_ps(x, w1, c11);
        c12 = _mm512_fmadd_ps(x, w2, c12);
        x = _mm512_loadu_ps(a2 + i);
        c20 = _mm512_fmadd_ps(x, w0, c20);
        c21 = _mm512_fmadd_ps(x, w1, c21);
        c22 = _mm512_fmadd_ps(x, w2, c22);
        x = _mm512_loadu_ps(a3 + i);
        c30 = _mm512_fmadd_ps(x, w0, c30);
        c31 = _mm512_fmadd_ps(x, w1, c31);
        c32 = _mm512_fmadd_ps(x, w2, c32);
    }
    c[0] = _mm512_reduce_add_ps(c00); c[1] = _mm512_reduce_add_ps(c01); c[2] = _mm512_reduce_add_ps(c02);
    c[3] = _mm512_reduce_add_ps(c10); c[4] = _mm512_reduce_add_ps(c11); c[5] = _mm512_reduce_add_ps(c12);
    c[6] = _mm512_reduce_add_ps(c20); c[7] = _mm512_reduce_add_ps(c21); c[8] = _mm512_reduce_add_ps(c22);
    c[9] = _mm512_reduce_add_ps(c30); c[10] = _mm512_reduce_add_ps(c31); c[11] = _mm512_reduce_add_ps(c32);
}

// 12 rows by 32 columns of C from A rows and a panel in which b[i * 32 + j] is B row j, value i.
// rows must be 1 to 12 and cols 1 to 32. The stored value is alpha · sum + bias[j], plus the old C
// when accumulate is set.
void kernel12x32(const float* a, int lda, const float* b, int k, float* c, int ldc, int rows, int cols,
                 bool accumulate, float alpha, const float* bias)
{
    constexpr int kRows = 12;
    // Missing rows repeat the last real one; their sums are computed and dropped.
    const float* ap[kRows];
    // For rows = 5, ap[5] to ap[11] all point at row 4, so the loop needs no row checks.
    for (int r = 0; r < kRows; ++r)
        ap[r] = a + std::size_t(r < rows ? r : rows - 1) * std::size_t(lda);
    // 24 accumulators and two panel registers: each broadcast of an A value feeds two FMAs, so
    // the loads stay well below the two FMAs a cycle the cores can retire.
    __m512 lo[kRows], hi[kRows];
    for (int r = 0; r < kRows; ++r)
        lo[r] = hi[r] = _mm512_setzero_ps();
    // One K value per pass: the panel pointer moves 32 floats, and the broadcast A value from each
    // row feeds both halves.
    for (int i = 0; i < k; ++i, b += 32) {
        const __m512 w0 = _mm512_loadu_ps(b);
        const __m512 w1 = _mm512_loadu_ps(b + 16);
#pragma GCC unroll 12
        for (int r = 0; r < kRows; ++r) {
            const __m512 x = _mm512_set1_ps(ap[r][i]);
            lo[r] = _mm512_fmadd_ps(x, w0, lo[r]);
            hi[r] = _mm512_fmadd_ps(x, w1, hi[r]);
        }
    }
    // For cols = 20, mask0 is 0xFFFF and mask1 is 0xF (columns 16–19). For cols = 10, mask0 is
    // 0x3FF and mask1 is 0, so the high half is neither read nor stored.
    const __mmask16 mask0 = cols >= 16 ? __mmask16(0xffff) : __mmask16((1u << cols) - 1);
    const __mmask16 mask1 = cols >= 32 ? __mmask16(0xffff) : cols <= 16 ? __mmask16(0) : __mmask16((1u << (cols - 16)) - 1);
    const __m512 scale = _mm512_set1_ps(alpha);
    // The bias is loaded under the column masks, so only its first cols values are read.
    const __m512 add0 = bias ? _mm512_maskz_loadu_ps(mask0, bias) : _mm512_setzero_ps();
    const __m512 add1 = bias ? _mm512_maskz_loadu_ps(mask1, bias + 16) : _mm512_setzero_ps();
    for (int r = 0; r < rows; ++r) {
        float* out = c + std::size_t(r) * std::size_t(ldc);
        // alpha and bias are applied in one fused step. The old C, read under the same masks, is
        // added afterwards and is not scaled.
        __m512 v0 = _mm512_fmadd_ps(lo[r], scale, add0);
        __m512 v1 = _mm512_fmadd_ps(hi[r], scale, add1);
        if (accumulate) {
            v0 = _mm512_add_ps(v0, _mm512_maskz_loadu_ps(mask0, out));
            v1 = _mm512_add_ps(v1, _mm512_maskz_loadu_ps(mask1, out + 16));
        }
        _mm512_mask_storeu_ps(out, mask0, v0);
        _mm512_mask_storeu_ps(out + 16, mask1, v1);
    }
}

}  // namespace runtime::avx512

namespace runtime::avx512 {

namespace {

// A lane mask for the first count columns of a 16-wide step. Zero or negative counts, such as d −
// c − 48 in a narrow weightedSum, give 0, so those lanes are neither loaded nor stored.
inline __mmask16 tailMask(int count)
{
    return count >= 16 ? __mmask16(0xffff) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1);
}

// Every product and sum of the exponential, the gate and the norm is its own rounding, as at the
// AVX2 level: a contracted multiply-add would change them.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

// The AVX2 level's exponential (avx2::exp8) sixteen lanes wide: the same operations on each lane
// in the same order, so the same bits.
inline __m512 exp16(__m512 x)
{
    // The clamp keeps n ≥ −126, so the exponent field n + 127 built below stays positive. n is x ·
    // log2(e) rounded to nearest.
    x = _mm512_max_ps(x, _mm512_set1_ps(-87.0f));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // r = x − n · ln 2, with ln 2 split into two constants whose sum is ln 2, so the first product
    // is nearly exact.
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    // A polynomial in r. The last step forms 1 + r + r² · p as the approximation of e^r for the
    // reduced r.
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    // 2^n is made by shifting n + 127 into the float exponent bits, then it scales the polynomial.
    const __m512i scale = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(p, _mm512_castsi512_ps(scale));
}

}  // namespace

// out = a / (1 + exp(−g)), which is a · sigmoid(g). Since −max(−80, g) is at most 80, the
// exponential stays finite. Negation flips only the sign bit, so it is exact.
void gatedSigmoid(const float* a, const float* g, float* out, int n)
{
    const __m512 floor = _mm512_set1_ps(-80.0f);  // exp(80) is still finite
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512i sign = _mm512_set1_epi32(std::int32_t(0x80000000u));
    const auto negate = [&](__m512 x) { return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(x), sign)); };
    // max(floor, g) keeps g where g is NaN, as std::max(g, floor) does.
    const auto gate = [&](__m512 x) { return _mm512_add_ps(one, exp16(negate(_mm512_max_ps(floor, x)))); };
    for (int i = 0; i < n; i += 16) {
        // In the tail, masked-off lanes load 0 for a and g, so the quotient there is 0 / 2 and is
        // not stored. n ≤ 0 stores nothing.
        const __mmask16 m = tailMask(n - i);
        _mm512_mask_storeu_ps(out + i, m, _mm512_div_ps(_mm512_maskz_loadu_ps(m, a + i), gate(_mm512_maskz_loadu_ps(m, g + i))));
    }
}

// Sixteen rows per block, with each row's sums in a double lane of its own. Pass 0 gives the mean
// and pass 1 the population variance (divided by n). Each row is then written as (x − mean) ·
// 1/√(var + 1e-5) · weight + bias, in float.
void layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out)
{
    const __m512d count = _mm512_set1_pd(double(n));
    for (int r0 = 0; r0 < rows; r0 += 16) {
        // Rows past the end repeat the last one; their results are not stored.
        const float* in[16];
        for (int r = 0; r < 16; ++r)
            in[r] = x + std::size_t(std::min(r0 + r, rows - 1)) * std::size_t(n);
        // Lane r of the low and high halves: row r and row r + 8. `pass` 0 sums the values,
        // pass 1 the squared deviations from the mean, each value after the one before.
        __m512d low = _mm512_setzero_pd(), high = _mm512_setzero_pd();
        __m512d meanLow = low, meanHigh = low;
        for (int pass = 0; pass < 2; ++pass) {
            const auto add = [&](__m512 column) {
                // The low 8 floats of a column widen to rows r0…r0+7 and the high 8 to rows
                // r0+8…r0+15, one double lane per row.
                __m512d a = _mm512_cvtps_pd(_mm512_castps512_ps256(column));
                __m512d b = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(column), 1)));
                if (pass == 1) {
                    a = _mm512_sub_pd(a, meanLow);
                    b = _mm512_sub_pd(b, meanHigh);
                    a = _mm512_mul_pd(a, a);
                    b = _mm512_mul_pd(b, b);
                }
                low = _mm512_add_pd(low, a);
                high = _mm512_add_pd(high, b);
            };
            int i = 0;
            // After transpose16, each v[k] is passed to add as one column, so every row's lane
            // receives its values in order i, i+1, and so on.
            for (; i + 16 <= n; i += 16) {
                __m512 v[16];
                for (int r = 0; r < 16; ++r)
                    v[r] = _mm512_loadu_ps(in[r] + i);
                transpose16(v);
                for (int k = 0; k < 16; ++k)
                    add(v[k]);
            }
            // Values past the last full 16 are gathered one column at a time through an aligned
            // buffer.
            for (; i < n; ++i) {
                alignas(64) float column[16];
                for (int r = 0; r < 16; ++r)
                    column[r] = in[r][i];
                add(_mm512_load_ps(column));
            }
            // Dividing by n turns the pass-0 sums into means and the pass-1 sums into variances.
            low = _mm512_div_pd(low, count);
            high = _mm512_div_pd(high, count);
            if (pass == 0) {
                meanLow = low;
                meanHigh = high;
                low = high = _mm512_setzero_pd();
            }
        }
        const __m512d epsilon = _mm512_set1_pd(1e-5), one = _mm512_set1_pd(1.0);
        alignas(64) float means[16], scales[16];
        _mm256_store_ps(means, _mm512_cvtpd_ps(meanLow));
        _mm256_store_ps(means + 8, _mm512_cvtpd_ps(meanHigh));
        // The reciprocal square root is taken in double and only then rounded to float.
        _mm256_store_ps(scales, _mm512_cvtpd_ps(_mm512_div_pd(one, _mm512_sqrt_pd(_mm512_add_pd(low, epsilon)))));
        _mm256_store_ps(scales + 8, _mm512_cvtpd_ps(_mm512_div_pd(one, _mm512_sqrt_pd(_mm512_add_pd(high, epsilon)))));
        // Only real rows are written. Padding rows beyond rows − 1 were summed but are dropped
        // here.
        for (int r = 0; r < 16 && r0 + r < rows; ++r) {
            const float* row = in[r];
            float* o = out + std::size_t(r0 + r) * std::size_t(n);
            const __m512 m = _mm512_set1_ps(means[r]), scale = _mm512_set1_ps(scales[r]);
            for (int i = 0; i < n; i += 16) {
                const __mmask16 k = tailMask(n - i);
                const __m512 normalised = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(k, row + i), m), scale);
                _mm512_mask_storeu_ps(o + i, k, _mm512_add_ps(_mm512_mul_ps(normalised, _mm512_maskz_loadu_ps(k, weight + i)),
                                                              _mm512_maskz_loadu_ps(k, bias + i)));
            }
        }
    }
}

#pragma GCC pop_options

// Two layouts chosen by d. Both sum the n rows in key order, starting from zero, and n = 0 leaves
// out all zero.
void weightedSum(const float* p, int n, const float* v, std::size_t stride, float* out, int d)
{
    if (d > 128) {
        // Wide rows (a decoder query's scores over transposed keys): each row read once, front to
        // back, four at a time, added into `out`, which stays in L1.
        std::fill(out, out + d, 0.0f);
        int s = 0;
        // Four rows per pass, so each column of out is loaded and stored once per four keys. For d
        // = 200, the last step at c = 192 has tailMask(8) = 0xFF.
        for (; s + 4 <= n; s += 4) {
            const __m512 w0 = _mm512_set1_ps(p[s]), w1 = _mm512_set1_ps(p[s + 1]);
            const __m512 w2 = _mm512_set1_ps(p[s + 2]), w3 = _mm512_set1_ps(p[s + 3]);
            const float* r0 = v + std::size_t(s) * stride;
            const float* r1 = r0 + stride;
            const float* r2 = r1 + stride;
            const float* r3 = r2 + stride;
            for (int c = 0; c < d; c += 16) {
                const __mmask16 m = tailMask(d - c);
                __m512 o = _mm512_fmadd_ps(w0, _mm512_maskz_loadu_ps(m, r0 + c), _mm512_maskz_loadu_ps(m, out + c));
                o = _mm512_fmadd_ps(w1, _mm512_maskz_loadu_ps(m, r1 + c), o);
                o = _mm512_fmadd_ps(w2, _mm512_maskz_loadu_ps(m, r2 + c), o);
                _mm512_mask_storeu_ps(out + c, m, _mm512_fmadd_ps(w3, _mm512_maskz_loadu_ps(m, r3 + c), o));
            }
        }
        // Keys left after the groups of four (n mod 4) are added one row at a time.
        for (; s < n; ++s) {
            const __m512 w = _mm512_set1_ps(p[s]);
            const float* r = v + std::size_t(s) * stride;
            for (int c = 0; c < d; c += 16) {
                const __mmask16 m = tailMask(d - c);
                _mm512_mask_storeu_ps(out + c, m,
                                      _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(m, r + c), _mm512_maskz_loadu_ps(m, out + c)));
            }
        }
        return;
    }
    // Narrow rows (one head's values): 64 columns at a time in four accumulators, so each value
    // row is read in one pass.
    for (int c = 0; c < d; c += 64) {
        // For d = 80, the block at c = 64 has width 16. m1 to m3 are 0, and only s0 is loaded and
        // stored.
        const __mmask16 m0 = tailMask(d - c), m1 = tailMask(d - c - 16), m2 = tailMask(d - c - 32),
                        m3 = tailMask(d - c - 48);
        const int width = std::min(64, d - c);
        __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(), s3 = _mm512_setzero_ps();
        const float* row = v + c;
        for (int s = 0; s < n; ++s, row += stride) {
            const __m512 w = _mm512_set1_ps(p[s]);
            s0 = _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(m0, row), s0);
            // The width checks skip accumulators whose masks are empty, so no multiply-add or
            // store is issued for them.
            if (width > 16)
                s1 = _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(m1, row + 16), s1);
            if (width > 32)
                s2 = _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(m2, row + 32), s2);
            if (width > 48)
                s3 = _mm512_fmadd_ps(w, _mm512_maskz_loadu_ps(m3, row + 48), s3);
        }
        _mm512_mask_storeu_ps(out + c, m0, s0);
        if (width > 16)
            _mm512_mask_storeu_ps(out + c + 16, m1, s1);
        if (width > 32)
            _mm512_mask_storeu_ps(out + c + 32, m2, s2);
        if (width > 48)
            _mm512_mask_storeu_ps(out + c + 48, m3, s3);
    }
}

// As weightedSum, with value rows in F16 widened per load. The wide path adds one row per pass
// instead of four.
void weightedSumHalf(const float* p, int n, const std::uint16_t* v, std::size_t stride, float* out, int d)
{
    const auto half16 = [](__mmask16 m, const std::uint16_t* at) { return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, at)); };
    if (d > 128) {
        // Wide rows: each read once, front to back, and added into `out`, which stays in L1.
        std::fill(out, out + d, 0.0f);
        for (int s = 0; s < n; ++s) {
            const __m512 w = _mm512_set1_ps(p[s]);
            const std::uint16_t* row = v + std::size_t(s) * stride;
            for (int c = 0; c < d; c += 16) {
                const __mmask16 m = tailMask(d - c);
                _mm512_mask_storeu_ps(out + c, m, _mm512_fmadd_ps(w, half16(m, row + c), _mm512_maskz_loadu_ps(m, out + c)));
            }
        }
        return;
    }
    // Narrow rows (one head's values): 64 columns at a time in four accumulators.
    for (int c = 0; c < d; c += 64) {
        const __mmask16 m0 = tailMask(d - c), m1 = tailMask(d - c - 16), m2 = tailMask(d - c - 32),
                        m3 = tailMask(d - c - 48);
        __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps(), s3 = _mm512_setzero_ps();
        const std::uint16_t* row = v + c;
        // Unlike weightedSum, all four loads are always issued. An empty mask reads no memory and
        // yields zeros, and the matching stores write nothing.
        for (int s = 0; s < n; ++s, row += stride) {
            const __m512 w = _mm512_set1_ps(p[s]);
            s0 = _mm512_fmadd_ps(w, half16(m0, row), s0);
            s1 = _mm512_fmadd_ps(w, half16(m1, row + 16), s1);
            s2 = _mm512_fmadd_ps(w, half16(m2, row + 32), s2);
            s3 = _mm512_fmadd_ps(w, half16(m3, row + 48), s3);
        }
        _mm512_mask_storeu_ps(out + c, m0, s0);
        _mm512_mask_storeu_ps(out + c + 16, m1, s1);
        _mm512_mask_storeu_ps(out + c + 32, m2, s2);
        _mm512_mask_storeu_ps(out + c + 48, m3, s3);
    }
}

}  // namespace runtime::avx512
