#include "speech/runtime/KernelsAvx2.h"

#include "speech/runtime/Avx2Sum.h"
#include "speech/runtime/Avx2Transpose.h"
#include "speech/runtime/KernelsQuant.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace runtime::avx2 {

namespace {

// e^x for x ≤ 0 (inputs below −87 give 0): 2^n · p(r), with x = n·ln2 + r, |r| ≤ ln2/2, and
// p the degree-6 minimax polynomial of e^r.
inline __m256 exp8(__m256 x)
{
    // Clamping at −87 keeps n at least −126, so the exponent field n + 127 never falls below 1:
    // −87 · log2 e ≈ −125.51 rounds to −126.
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    // n is the nearest integer to x / ln 2; for x = −1, −1.4427 gives n = −1.
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // r = x − n · ln 2 in two steps. The first constant is a short form of ln 2 whose products
    // with these n are exact, and the second is its small difference from ln 2. For x = −1, r ≈ −1
    // + 0.6931 = −0.3069.
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    // This completes p ≈ e^r as 1 + r + r² · (…); for r = −0.3069 it gives about 0.7358.
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // 2^n is built straight into a float's exponent bits as (n + 127) << 23. n = −1 gives 126 <<
    // 23, the bits of 0.5, so e^−1 ≈ 0.7358 · 0.5 = 0.3679.
    const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

}  // namespace

// Replaces each x[i] by e^(x[i] − shift) and returns their sum. softmax passes the row's maximum,
// so every argument is ≤ 0, as exp8 takes it.
float expShiftSum(float* x, int n, float shift)
{
    const __m256 s = _mm256_set1_ps(shift);
    __m256 sum = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
        _mm256_storeu_ps(x + i, e);
        sum = _mm256_add_ps(sum, e);
    }
    // The eight lanes are summed first and the tail after, so the total is rounded in a different
    // order than a plain left-to-right loop would round it.
    float total = sum8(sum);
    if (i < n) {
        alignas(32) float tail[8];
        for (int j = 0; j < 8; ++j)
            tail[j] = i + j < n ? x[i + j] - shift : -100.0f;
        _mm256_store_ps(tail, exp8(_mm256_load_ps(tail)));
        for (int j = 0; i + j < n; ++j) {
            x[i + j] = tail[j];
            total += tail[j];
        }
    }
    return total;
}

// Softmax in place: the maximum first, then e^(x − max) with its sum, then one multiply per value.
// The largest value contributes e^0 = 1, so for finite input the sum is at least 1. With n = 0
// nothing is read or written.
void softmax(float* x, int n)
{
    float max = -INFINITY;
    int i = 0;
    if (n >= 8) {
        // Both accumulators start from the first 8 values, and the loop runs from 8 in steps of
        // 16, leaving the rest to the scalar loop. For n = 30, values 8–23 go by vector and 24–29
        // one by one.
        __m256 m0 = _mm256_loadu_ps(x), m1 = m0;
        for (i = 8; i + 16 <= n; i += 16) {
            m0 = _mm256_max_ps(m0, _mm256_loadu_ps(x + i));
            m1 = _mm256_max_ps(m1, _mm256_loadu_ps(x + i + 8));
        }
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, _mm256_max_ps(m0, m1));
        for (const float v : lanes)
            max = std::max(max, v);
    }
    for (; i < n; ++i)
        max = std::max(max, x[i]);
    // One reciprocal serves the whole row, and each value is then a product with it, which rounds
    // slightly differently from dividing each value by the sum.
    const __m256 inv = _mm256_set1_ps(1.0f / expShiftSum(x, n, max));
    for (i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inv));
    for (; i < n; ++i)
        x[i] *= _mm256_cvtss_f32(inv);
}

// Every product and sum here is its own rounding, as in the portable code these values were
// first computed with: a contracted multiply-add would change them.
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")

void gatedSigmoid(const float* a, const float* g, float* out, int n)
{
    // Computes out = a / (1 + e^(−g)), that is a · sigmoid(g). The floor bounds exp's argument at
    // 80: 80 · log2 e ≈ 115.4 gives n = 115 and exponent field 242, still below 255. A far more
    // negative g would push n + 127 past the exponent bits.
    const __m256 floor = _mm256_set1_ps(-80.0f);  // exp(80) is still finite
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    // max(floor, g) keeps g where g is NaN, as std::max(g, floor) does.
    const auto gate = [&](__m256 x) { return _mm256_add_ps(one, exp8(_mm256_xor_ps(_mm256_max_ps(floor, x), sign))); };
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_div_ps(_mm256_loadu_ps(a + i), gate(_mm256_loadu_ps(g + i))));
    if (i < n) {
        // Unused tail lanes are zero, so a = 0 over a gate of 1 + e^0 = 2 gives 0; only the first
        // n − i results are copied out.
        alignas(32) float va[8] = {}, vg[8] = {};
        for (int j = 0; i + j < n; ++j) {
            va[j] = a[i + j];
            vg[j] = g[i + j];
        }
        _mm256_store_ps(va, _mm256_div_ps(_mm256_load_ps(va), gate(_mm256_load_ps(vg))));
        for (int j = 0; i + j < n; ++j)
            out[i + j] = va[j];
    }
}

// Normalises each of `rows` rows of n values to zero mean and unit variance, then applies weight
// and bias per column. It works eight rows at a time, with the sums in double. The variance is the
// mean squared deviation, divided by n, with 1e-5 added under the square root.
void layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out)
{
    const __m256d count = _mm256_set1_pd(double(n));
    for (int r0 = 0; r0 < rows; r0 += 8) {
        // Rows past the end repeat the last one; their results are not stored.
        const float* in[8];
        for (int r = 0; r < 8; ++r)
            in[r] = x + std::size_t(std::min(r0 + r, rows - 1)) * std::size_t(n);
        // Lane r of the low and high halves: row r and row r + 4. `pass` 0 sums the values,
        // pass 1 the squared deviations from the mean, each value after the one before.
        __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
        __m256d meanLow = low, meanHigh = low;
        for (int pass = 0; pass < 2; ++pass) {
            const auto add = [&](__m256 column) {
                __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(column));
                __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(column, 1));
                if (pass == 1) {
                    a = _mm256_sub_pd(a, meanLow);
                    b = _mm256_sub_pd(b, meanHigh);
                    a = _mm256_mul_pd(a, a);
                    b = _mm256_mul_pd(b, b);
                }
                low = _mm256_add_pd(low, a);
                high = _mm256_add_pd(high, b);
            };
            int i = 0;
            for (; i + 8 <= n; i += 8) {
                __m256 v[8];
                for (int r = 0; r < 8; ++r)
                    v[r] = _mm256_loadu_ps(in[r] + i);
                // After the transpose, v[k] holds value i + k of all eight rows, so each add folds
                // one column into all eight rows' sums, in column order.
                transpose8(v);
                for (int k = 0; k < 8; ++k)
                    add(v[k]);
            }
            for (; i < n; ++i)
                add(_mm256_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], in[6][i], in[7][i]));
            // After pass 0 these are the means, after pass 1 the variances. For a row 1, 2, 3, 4
            // (n = 4), the mean is 2.5 and the variance is (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25.
            low = _mm256_div_pd(low, count);
            high = _mm256_div_pd(high, count);
            if (pass == 0) {
                meanLow = low;
                meanHigh = high;
                low = high = _mm256_setzero_pd();
            }
        }
        // Epsilon and the reciprocal square root are taken in double, and only the final mean and
        // scale are rounded to float; a variance of 1.25 gives a scale of about 0.8944.
        const __m256d epsilon = _mm256_set1_pd(1e-5), one = _mm256_set1_pd(1.0);
        alignas(32) float means[8], scales[8];
        _mm_store_ps(means, _mm256_cvtpd_ps(meanLow));
        _mm_store_ps(means + 4, _mm256_cvtpd_ps(meanHigh));
        _mm_store_ps(scales, _mm256_cvtpd_ps(_mm256_div_pd(one, _mm256_sqrt_pd(_mm256_add_pd(low, epsilon)))));
        _mm_store_ps(scales + 4, _mm256_cvtpd_ps(_mm256_div_pd(one, _mm256_sqrt_pd(_mm256_add_pd(high, epsilon)))));
        for (int r = 0; r < 8 && r0 + r < rows; ++r) {
            const float* row = in[r];
            float* o = out + std::size_t(r0 + r) * std::size_t(n);
            const __m256 m = _mm256_set1_ps(means[r]), scale = _mm256_set1_ps(scales[r]);
            int i = 0;
            for (; i + 8 <= n; i += 8) {
                // With contraction off, this does the same sub, mul, mul, add roundings as the
                // scalar tail below, so a value's result does not depend on whether it falls in
                // the tail.
                const __m256 normalised = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + i), m), scale);
                _mm256_storeu_ps(o + i, _mm256_add_ps(_mm256_mul_ps(normalised, _mm256_loadu_ps(weight + i)),
                                                      _mm256_loadu_ps(bias + i)));
            }
            for (; i < n; ++i)
                o[i] = (row[i] - means[r]) * scales[r] * weight[i] + bias[i];
        }
    }
}

// Rounds each whole 32-value block of `in` to Q8_0 and writes the decoded values as floats. The
// block's largest magnitude `top` gives step F16(top / 127), and each value becomes
// round-to-even(x · 127 / top) · step. Values past the last whole block are not written. For top =
// 127, inverse and step are both 1, so 2.5 becomes 2 and 3.5 becomes 4.
void roundToQ8(const float* in, float* out, std::size_t count)
{
    const __m256 magic = _mm256_set1_ps(12582912.0f);  // 1.5 · 2²³: adding it rounds to nearest even
    for (std::size_t b = 0; b + 32 <= count; b += 32) {
        __m256 x[4];
        const float top = largestMagnitude32(in + b, x);
        // An all-zero block gets inverse 0 and step 0, so it stays zeros without a division by
        // zero.
        const __m256 inverse = _mm256_set1_ps(top != 0 ? 127.0f / top : 0.0f);
        // The step is the scale after rounding through F16, as a Q8_0 block stores it, so each
        // output is an exact multiple of the stored scale.
        const __m128i half = _mm_cvtps_ph(_mm_set_ss(top / 127.0f), _MM_FROUND_TO_NEAREST_INT);
        const __m256 step = _mm256_set1_ps(_mm_cvtss_f32(_mm_cvtph_ps(half)));
        for (int q = 0; q < 4; ++q) {
            // The add-and-subtract trick only holds for magnitudes below 2²², and here |x ·
            // inverse| is at most 127.
            const __m256 rounded = _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(x[q], inverse), magic), magic);
            _mm256_storeu_ps(out + b + 8 * std::size_t(q), _mm256_mul_ps(step, rounded));
        }
    }
}

#pragma GCC pop_options

namespace {

// erf(x) = 1 − t·exp(−x² + P(t)), t = 1/(1 + |x|/2), mirrored for negative x: Chebyshev-fitted,
// with a fractional error of erfc below 1.2e-7 everywhere, so no range needs its own formula.
inline __m256 erf8(__m256 x)
{
    // Sign and magnitude are split so the formula runs on |x|. The sign is ORed back onto 1 −
    // erfc, which is never negative, because t ≤ 1 and the exponential is ≤ 1.
    const __m256 sign = _mm256_and_ps(x, _mm256_set1_ps(-0.0f));
    const __m256 z = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    // t = 1 / (1 + z/2) lies in (0, 1], so the polynomial in t stays bounded for every z.
    const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(z, _mm256_set1_ps(0.5f), _mm256_set1_ps(1.0f)));
    // Horner's rule from the highest coefficient down, ending at P's constant term.
    __m256 p = _mm256_set1_ps(0.17087277f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.82215223f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.48851587f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.13520398f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.27886807f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.18628806f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.09678418f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.37409196f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.00002368f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.26551223f));
    // exp8 takes x ≤ 0 only; −z² + P(t) is below 0.01 for every z, and exp8's clamp at −87
    // makes far tails exactly ±1.
    const __m256 e = exp8(_mm256_min_ps(_mm256_sub_ps(p, _mm256_mul_ps(z, z)), _mm256_setzero_ps()));
    // At x = 0, t = 1 and P(1), the sum of the coefficients, is about 3e-8, so e ≈ 1, erfc ≈ 1 and
    // erf ≈ 0.
    const __m256 erfc = _mm256_mul_ps(t, e);
    return _mm256_or_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), erfc), sign);
}

}  // namespace

// GELU in its erf form, x · ½ · (1 + erf(x / √2)), in place. x = 0 gives 0, and a large positive x
// gives x, since erf saturates at 1.
void gelu(float* x, int n)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 invSqrt2 = _mm256_set1_ps(0.70710678118654752f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 e = erf8(_mm256_mul_ps(v, invSqrt2));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, e)));
    }
    if (i < n) {
        // Tail lanes are zero-filled so erf8 sees defined values; only the first n − i are copied
        // back.
        alignas(32) float tail[8] = {};
        for (int j = 0; i + j < n; ++j)
            tail[j] = x[i + j];
        const __m256 v = _mm256_load_ps(tail);
        _mm256_store_ps(tail, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, erf8(_mm256_mul_ps(v, invSqrt2)))));
        for (int j = 0; i + j < n; ++j)
            x[i + j] = tail[j];
    }
}

// Four accumulators keep four independent FMA chains per 32 values. Leftovers go 8 at a time into
// s0, then one by one after the horizontal sum, so the result is rounded differently from a
// sequential loop. For n < 8 only the scalar loop runs.
float dot(const float* a, const float* b, int n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float sum = sum8(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// As dot, with b in F16 converted 8 at a time by F16C. The scalar tail converts with _cvtsh_ss;
// both conversions are exact.
float dotHalf(const float* a, const std::uint16_t* b, int n)
{
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    int i = 0;
    const auto half8 = [&](int at) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
    };
    for (; i + 32 <= n; i += 32) {
        // One line of weights per pass, asked for well ahead (see kPrefetchBytes).
        _mm_prefetch(reinterpret_cast<const char*>(b + i) + kPrefetchBytes, _MM_HINT_T0);
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), half8(i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), half8(i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), half8(i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), half8(i + 24), s3);
    }
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), half8(i), s0);
    float sum = sum8(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; i < n; ++i)
        sum += a[i] * _cvtsh_ss(b[i]);
    return sum;
}

// F16 to F32 is exact, so the vector and scalar paths give identical floats.
void halfToFloat(const std::uint16_t* in, float* out, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    for (; i < n; ++i)
        out[i] = _cvtsh_ss(in[i]);
}

// Both paths round to nearest even and suppress exceptions, so a value's F16 does not depend on
// whether it falls in the tail.
void floatToHalf(const float* in, std::uint16_t* out, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < n; ++i)
        out[i] = _cvtss_sh(in[i], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// y += alpha · x. Each vector step is one fused rounding per element.
void axpy(float alpha, const float* x, float* y, int n)
{
    const __m256 a = _mm256_set1_ps(alpha);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += alpha * x[i];
}

namespace {

// weightedSum for rows of up to a few dozen values (one head's values): 32 columns at a time in
// four accumulators, so each row is read in one pass. `load8` loads 8 values of a row as floats,
// `value` converts one.
template <class T, class Load8, class Value>
void weightedSumNarrow(const float* p, int n, const T* v, std::size_t stride, float* out, int d, Load8 load8,
                       Value value)
{
    // Computes out[c] = Σ_s p[s] · v[s · stride + c], overwriting out. Strips of 32 columns run
    // down all n rows before the next strip, then strips of 8, then single columns. For d = 40
    // that is one strip of 32 and one of 8. With n = 0 every output is 0.
    int c = 0;
    for (; c + 32 <= d; c += 32) {
        __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
        const T* row = v + c;
        for (int s = 0; s < n; ++s, row += stride) {
            // One broadcast weight serves all four 8-column loads of its row.
            const __m256 w = _mm256_broadcast_ss(p + s);
            s0 = _mm256_fmadd_ps(w, load8(row), s0);
            s1 = _mm256_fmadd_ps(w, load8(row + 8), s1);
            s2 = _mm256_fmadd_ps(w, load8(row + 16), s2);
            s3 = _mm256_fmadd_ps(w, load8(row + 24), s3);
        }
        _mm256_storeu_ps(out + c, s0);
        _mm256_storeu_ps(out + c + 8, s1);
        _mm256_storeu_ps(out + c + 16, s2);
        _mm256_storeu_ps(out + c + 24, s3);
    }
    for (; c + 8 <= d; c += 8) {
        __m256 s0 = _mm256_setzero_ps();
        const T* row = v + c;
        for (int s = 0; s < n; ++s, row += stride)
            s0 = _mm256_fmadd_ps(_mm256_broadcast_ss(p + s), load8(row), s0);
        _mm256_storeu_ps(out + c, s0);
    }
    for (; c < d; ++c) {
        float sum = 0;
        for (int s = 0; s < n; ++s)
            sum += p[s] * value(v[std::size_t(s) * stride + std::size_t(c)]);
        out[c] = sum;
    }
}

// weightedSum for wide rows (a decoder query's scores over transposed keys): rows are read once,
// front to back, four at a time, and added into `out`, which stays in L1.
void weightedSumWide(const float* p, int n, const float* v, std::size_t stride, float* out, int d)
{
    // out starts at zero because every row is added into it. Rows go four at a time, and a
    // leftover of up to three goes through axpy.
    std::fill(out, out + d, 0.0f);
    int s = 0;
    for (; s + 4 <= n; s += 4) {
        const __m256 w0 = _mm256_broadcast_ss(p + s), w1 = _mm256_broadcast_ss(p + s + 1);
        const __m256 w2 = _mm256_broadcast_ss(p + s + 2), w3 = _mm256_broadcast_ss(p + s + 3);
        const float* r0 = v + std::size_t(s) * stride;
        const float* r1 = r0 + stride;
        const float* r2 = r1 + stride;
        const float* r3 = r2 + stride;
        int c = 0;
        for (; c + 8 <= d; c += 8) {
            __m256 o = _mm256_fmadd_ps(w0, _mm256_loadu_ps(r0 + c), _mm256_loadu_ps(out + c));
            o = _mm256_fmadd_ps(w1, _mm256_loadu_ps(r1 + c), o);
            o = _mm256_fmadd_ps(w2, _mm256_loadu_ps(r2 + c), o);
            _mm256_storeu_ps(out + c, _mm256_fmadd_ps(w3, _mm256_loadu_ps(r3 + c), o));
        }
        // Columns past the last multiple of 8 take the four rows' products in one scalar
        // expression.
        for (; c < d; ++c)
            out[c] += p[s] * r0[c] + p[s + 1] * r1[c] + p[s + 2] * r2[c] + p[s + 3] * r3[c];
    }
    for (; s < n; ++s)
        axpy(p[s], v + std::size_t(s) * stride, out, d);
}

}  // namespace

// Chooses by row width. Above 128 columns, the wide form streams each row once into out; otherwise
// the narrow form keeps 32 columns in registers. For example, d = 64 goes narrow in two strips and
// d = 1024 goes wide.
void weightedSum(const float* p, int n, const float* v, std::size_t stride, float* out, int d)
{
    if (d > 128) {
        weightedSumWide(p, n, v, stride, out, d);
        return;
    }
    weightedSumNarrow(p, n, v, stride, out, d, [](const float* at) { return _mm256_loadu_ps(at); },
                      [](float x) { return x; });
}

// As weightedSum over F16 values. Here the wide case adds one row at a time rather than four, and
// the narrow case converts through half8 and _cvtsh_ss.
void weightedSumHalf(const float* p, int n, const std::uint16_t* v, std::size_t stride, float* out, int d)
{
    const auto half8 = [](const std::uint16_t* at) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    };
    if (d > 128) {
        // Wide rows: each read once, front to back, and added into `out`, which stays in L1.
        const int whole = d - d % 8;
        std::fill(out, out + d, 0.0f);
        for (int s = 0; s < n; ++s) {
            const __m256 w = _mm256_broadcast_ss(p + s);
            const std::uint16_t* row = v + std::size_t(s) * stride;
            for (int c = 0; c < whole; c += 8)
                _mm256_storeu_ps(out + c, _mm256_fmadd_ps(w, half8(row + c), _mm256_loadu_ps(out + c)));
            for (int c = whole; c < d; ++c)
                out[c] += p[s] * _cvtsh_ss(row[c]);
        }
        return;
    }
    weightedSumNarrow(p, n, v, stride, out, d, half8, [](std::uint16_t x) { return _cvtsh_ss(x); });
}

// Twelve dot products of rows a0–a3 (lda apart) against rows b[0]–b[2], written row-major so that
// c[3 · i + j] pairs a row i with b row j. k is taken 8 at a time with no remainder loop.
void tile4x3(const float* a, int lda, const float* const* b, int k, float* c)
{
    const float* a0 = a;
    const float* a1 = a + lda;
    const float* a2 = a + 2 * lda;
    const float* a3 = a + 3 * lda;
    const float* b0 = b[0];
    const float* b1 = b[1];
    const float* b2 = b[2];
    __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps(), c02 = _mm256_setzero_ps();
    __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps(), c12 = _mm256_setzero_ps();
    __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps(), c22 = _mm256_setzero_ps();
    __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps(), c32 = _mm256_setzero_ps();
    // Each pass loads the three b vectors once and reuses each across all four a rows: 12 FMAs per
    // 7 loads.
    for (int i = 0; i < k; i += 8) {
        const __m256 w0 = _mm256_loadu_ps(b0 + i);
        const __m256 w1 = _mm256_loadu_ps(b1 + i);
        const __m256 w2 = _mm256_loadu_ps(b2 + i);
        __m256 x = _mm256_loadu_ps(a0 + i);
        c00 = _mm256_fmadd_ps(x, w0, c00);
        c01 = _mm256_fmadd_ps(x, w1, c01);
        c02 = _mm256_fmadd_ps(x, w2, c02);
        x = _mm256_loadu_ps(a1 + i);
        c10 = _mm256_fmadd_ps(x, w0, c10);
        c11 = _mm256_fmadd_ps(x, w1, c11);
        c12 = _mm256_fmadd_ps(x, w2, c12);
        x = _mm256_loadu_ps(a2 + i);
        c20 = _mm256_fmadd_ps(x, w0, c20);
        c21 = _mm256_fmadd_ps(x, w1, c21);
        c22 = _mm256_fmadd_ps(x, w2, c22);
        x = _mm256_loadu_ps(a3 + i);
        c30 = _mm256_fmadd_ps(x, w0, c30);
        c31 = _mm256_fmadd_ps(x, w1, c31);
        c32 = _mm256_fmadd_ps(x, w2, c32);
    }
    c[0] = sum8(c00); c[1] = sum8(c01); c[2] = sum8(c02);
    c[3] = sum8(c10); c[4] = sum8(c11); c[5] = sum8(c12);
    c[6] = sum8(c20); c[7] = sum8(c21); c[8] = sum8(c22);
    c[9] = sum8(c30); c[10] = sum8(c31); c[11] = sum8(c32);
}

// Computes a block of up to 6 rows × 16 columns as c = alpha · (a · panel) + bias, plus the old c
// when accumulate is set. b advances 16 floats per k step, the layout packPanel gives with width
// 16. rows is between 1 and 6, and cols between 1 and 16.
void kernel6x16(const float* a, int lda, const float* b, int k, float* c, int ldc, int rows, int cols,
                bool accumulate, float alpha, const float* bias)
{
    // Written out register by register: as arrays with an unroll pragma (the AVX-512 kernel's
    // form), g++ 12 keeps these accumulators on the stack and the product runs at half speed.
    // Missing rows repeat the last real one; their sums are computed and dropped.
    const float* a0 = a;
    const float* a1 = a + std::size_t(std::min(1, rows - 1)) * std::size_t(lda);
    const float* a2 = a + std::size_t(std::min(2, rows - 1)) * std::size_t(lda);
    const float* a3 = a + std::size_t(std::min(3, rows - 1)) * std::size_t(lda);
    const float* a4 = a + std::size_t(std::min(4, rows - 1)) * std::size_t(lda);
    const float* a5 = a + std::size_t(std::min(5, rows - 1)) * std::size_t(lda);
    __m256 c00 = _mm256_setzero_ps(), c01 = _mm256_setzero_ps();
    __m256 c10 = _mm256_setzero_ps(), c11 = _mm256_setzero_ps();
    __m256 c20 = _mm256_setzero_ps(), c21 = _mm256_setzero_ps();
    __m256 c30 = _mm256_setzero_ps(), c31 = _mm256_setzero_ps();
    __m256 c40 = _mm256_setzero_ps(), c41 = _mm256_setzero_ps();
    __m256 c50 = _mm256_setzero_ps(), c51 = _mm256_setzero_ps();
    // Per k step, two panel vectors (16 columns) are shared by six broadcast a values: 12 FMAs per
    // 2 loads and 6 broadcasts.
    for (int i = 0; i < k; ++i, b += 16) {
        const __m256 w0 = _mm256_loadu_ps(b);
        const __m256 w1 = _mm256_loadu_ps(b + 8);
        __m256 x = _mm256_broadcast_ss(a0 + i);
        c00 = _mm256_fmadd_ps(x, w0, c00);
        c01 = _mm256_fmadd_ps(x, w1, c01);
        x = _mm256_broadcast_ss(a1 + i);
        c10 = _mm256_fmadd_ps(x, w0, c10);
        c11 = _mm256_fmadd_ps(x, w1, c11);
        x = _mm256_broadcast_ss(a2 + i);
        c20 = _mm256_fmadd_ps(x, w0, c20);
        c21 = _mm256_fmadd_ps(x, w1, c21);
        x = _mm256_broadcast_ss(a3 + i);
        c30 = _mm256_fmadd_ps(x, w0, c30);
        c31 = _mm256_fmadd_ps(x, w1, c31);
        x = _mm256_broadcast_ss(a4 + i);
        c40 = _mm256_fmadd_ps(x, w0, c40);
        c41 = _mm256_fmadd_ps(x, w1, c41);
        x = _mm256_broadcast_ss(a5 + i);
        c50 = _mm256_fmadd_ps(x, w0, c50);
        c51 = _mm256_fmadd_ps(x, w1, c51);
    }
    const __m256 scale = _mm256_set1_ps(alpha);
    alignas(32) float edge[16];
    __m256 add0 = _mm256_setzero_ps(), add1 = _mm256_setzero_ps();
    // A partial edge gets its bias padded with zeros through `edge`, so no bias value past cols is
    // read.
    if (bias) {
        if (cols == 16) {
            add0 = _mm256_loadu_ps(bias);
            add1 = _mm256_loadu_ps(bias + 8);
        } else {
            for (int j = 0; j < 16; ++j)
                edge[j] = j < cols ? bias[j] : 0.0f;
            add0 = _mm256_load_ps(edge);
            add1 = _mm256_load_ps(edge + 8);
        }
    }
    const __m256 sums[6][2] = {{c00, c01}, {c10, c11}, {c20, c21}, {c30, c31}, {c40, c41}, {c50, c51}};
    for (int r = 0; r < rows; ++r) {
        float* out = c + std::size_t(r) * std::size_t(ldc);
        // alpha and bias are applied in one fused rounding; the old value, when accumulating, is
        // added after as a second rounding.
        __m256 lo = _mm256_fmadd_ps(sums[r][0], scale, add0);
        __m256 hi = _mm256_fmadd_ps(sums[r][1], scale, add1);
        if (cols == 16) {
            if (accumulate) {
                lo = _mm256_add_ps(lo, _mm256_loadu_ps(out));
                hi = _mm256_add_ps(hi, _mm256_loadu_ps(out + 8));
            }
            _mm256_storeu_ps(out, lo);
            _mm256_storeu_ps(out + 8, hi);
            continue;
        }
        // Partial widths go through the aligned edge buffer, so only cols floats of each output
        // row are written.
        _mm256_store_ps(edge, lo);
        _mm256_store_ps(edge + 8, hi);
        for (int j = 0; j < cols; ++j)
            out[j] = accumulate ? out[j] + edge[j] : edge[j];
    }
}

namespace {

// Stores the transpose of r[0..7] (eight rows of eight values) as eight rows `stride` floats apart.
inline void storeTransposed(const __m256* r, float* out, std::size_t stride)
{
    // Pairs, then quads, then halves.
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    // Lane halves are joined last. Rows 0–3 take the low 128 bits of u(j) and u(j + 4), and rows
    // 4–7 the high bits of u(j − 4) and u(j), so output row j is input column j.
    _mm256_storeu_ps(out + 0 * stride, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(out + 1 * stride, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(out + 2 * stride, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(out + 3 * stride, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(out + 4 * stride, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(out + 5 * stride, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(out + 6 * stride, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(out + 7 * stride, _mm256_permute2f128_ps(u3, u7, 0x31));
}

}  // namespace

// Lays count rows of K floats out column by column as a K × width panel, dst[k · width + j] =
// rows[j][k], with columns past count set to zero. Rows go 8 at a time through 8 × 8 transposes,
// and K's last K mod 8 values are copied one by one. For count 20 and width 24, the strips hold 8,
// 8 and 4 real rows, and columns 20–23 are zero.
void packPanel(const float* const* rows, int count, int K, int width, float* dst)
{
    const int K8 = K - K % 8;
    const std::size_t w = std::size_t(width);
    for (int j0 = 0; j0 < width; j0 += 8) {
        // n is the number of real rows in this strip of 8. It is 0 when the strip lies wholly past
        // count, which fills the strip with zeros.
        const int n = std::max(0, std::min(8, count - j0));
        for (int k = 0; k < K8; k += 8) {
            __m256 r[8];
            for (int j = 0; j < 8; ++j)
                r[j] = j < n ? _mm256_loadu_ps(rows[j0 + j] + k) : _mm256_setzero_ps();
            storeTransposed(r, dst + std::size_t(k) * w + std::size_t(j0), w);
        }
        for (int k = K8; k < K; ++k)
            for (int j = 0; j < 8; ++j)
                dst[std::size_t(k) * w + std::size_t(j0 + j)] = j < n ? rows[j0 + j][k] : 0.0f;
    }
}

// As packPanel, for Q8_0 rows of 34-byte blocks (an F16 scale, then 32 signed bytes). dst row 32 ·
// l + 8 · c + i takes value 8 · c + i of each row's block l, times that block's scale. K / 32
// blocks are taken, and any remainder of K is not written.
void packPanelQ8(const std::uint8_t* const* rows, int count, int K, int width, float* dst)
{
    const std::size_t w = std::size_t(width);
    const __m256 zero = _mm256_setzero_ps();
    for (int j0 = 0; j0 < width; j0 += 8) {
        const int n = std::max(0, std::min(8, count - j0));
        for (int l = 0; l < K / 32; ++l) {
            __m256 scale[8];
            for (int j = 0; j < 8; ++j) {
                std::uint16_t half = 0;
                if (j < n)
                    std::memcpy(&half, rows[j0 + j] + std::size_t(l) * 34, 2);
                // A missing row's scale stays 0, since its F16 bits are zero, and its vectors are
                // zero in any case.
                scale[j] = _mm256_set1_ps(_cvtsh_ss(half));
            }
            for (int c = 0; c < 4; ++c) {
                __m256 r[8];
                for (int j = 0; j < 8; ++j) {
                    if (j >= n) {
                        r[j] = zero;
                        continue;
                    }
                    // Loads bytes 8c to 8c + 7 of the block's values, just past its 2 scale bytes,
                    // and sign-extends them to 32-bit integers before conversion.
                    const __m128i bytes
                        = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[j0 + j] + std::size_t(l) * 34 + 2 + 8 * c));
                    // As dequantizeBlocks rounds: q · d + 0 in one step.
                    r[j] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes)), scale[j], zero);
                }
                storeTransposed(r, dst + std::size_t(32 * l + 8 * c) * w + std::size_t(j0), w);
            }
        }
    }
}

}  // namespace runtime::avx2
