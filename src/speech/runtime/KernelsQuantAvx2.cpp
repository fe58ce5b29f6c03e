#include "speech/runtime/Avx2Sum.h"
#include "speech/runtime/KernelsQuant.h"
#include "speech/runtime/KernelsQuantInputs.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace runtime::avx2 {

namespace {

// 32 bytes, 0xff where bit i of the 32-bit word at `x` is set.
inline __m256i bytesFromBits(const std::uint8_t* x)
{
    std::uint32_t bits;
    std::memcpy(&bits, x, 4);
    const __m256i shuffle = _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202, 0x0101010101010101, 0);
    __m256i bytes = _mm256_shuffle_epi8(_mm256_set1_epi32(int(bits)), shuffle);
    bytes = _mm256_or_si256(bytes, _mm256_set1_epi64x(0x7fbfdfeff7fbfdfe));
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi64x(-1));
}

// The 16 bytes at `x` as 32 nibbles: low nibbles first, then high nibbles.
inline __m256i bytesFromNibbles(const std::uint8_t* x)
{
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m256i both = _mm256_set_m128i(_mm_srli_epi16(packed, 4), packed);
    return _mm256_and_si256(both, _mm256_set1_epi8(0x0f));
}

// A Q5_0 block's 32 values as signed bytes: nibble | fifth bit << 4, minus 16. Where the fifth
// bit is clear the byte's top half is 0xf, which is the same subtraction in two's complement.
inline __m256i q5_0Bytes(const std::uint8_t* block)
{
    const __m256i high = _mm256_andnot_si256(bytesFromBits(block + 2), _mm256_set1_epi8(char(0xf0)));
    return _mm256_or_si256(bytesFromNibbles(block + 6), high);
}

// A Q5_1 block's 32 values as bytes 0–31.
inline __m256i q5_1Bytes(const std::uint8_t* block)
{
    const __m256i high = _mm256_and_si256(bytesFromBits(block + 4), _mm256_set1_epi8(0x10));
    return _mm256_or_si256(bytesFromNibbles(block + 8), high);
}

inline void prefetch(const std::uint8_t* block)
{
    _mm_prefetch(reinterpret_cast<const char*>(block) + kPrefetchBytes, _MM_HINT_T0);
}

inline float halfAt(const std::uint8_t* p)
{
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return _cvtsh_ss(h);
}

// out[0..31] = q (32 signed bytes) · d + m
inline void storeScaled(__m256i q, float d, float m, float* out)
{
    const __m256 scale = _mm256_set1_ps(d);
    const __m256 offset = _mm256_set1_ps(m);
    const __m128i low = _mm256_castsi256_si128(q);
    const __m128i high = _mm256_extracti128_si256(q, 1);
    const __m128i parts[4] = {low, _mm_srli_si128(low, 8), high, _mm_srli_si128(high, 8)};
    for (int i = 0; i < 4; ++i)
        _mm256_storeu_ps(out + 8 * i,
                         _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(parts[i])), scale, offset));
}

// Blocks per pass of the one-token kernels: their F16 scales are converted for a pass at once.
constexpr int kPass = 64;

// The F16 words at the start of `blocks` blocks `Stride` bytes apart (the scale, and for Q5_1 the
// minimum: `Words` of them) as floats, block after block, gathered with plain loads and stores
// and converted eight at a time: the products then broadcast each from memory instead of
// converting and broadcasting it in registers, on the port the unpacking needs.
template <int Stride, int Words>
inline void blockScales(const std::uint8_t* data, int blocks, float* out)
{
    std::uint16_t words[kPass * Words];
    for (int b = 0; b < blocks; ++b)
        std::memcpy(words + b * Words, data + std::size_t(b) * Stride, 2 * Words);
    int i = 0;
    for (; i + 8 <= blocks * Words; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i))));
    for (; i < blocks * Words; ++i)
        out[i] = _cvtsh_ss(words[i]);
}

// Eight signed bytes at `x` widened to eight 32-bit lanes, straight from memory.
inline __m256i widenedSigned(const std::uint8_t* x)
{
    return _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)));
}

// a[0..31] · q, q as four runs of eight 32-bit values, as eight lanes of partial sums.
inline __m256 laneProduct(const float* a, __m256i q0, __m256i q8, __m256i q16, __m256i q24)
{
    __m256 s = _mm256_mul_ps(_mm256_loadu_ps(a), _mm256_cvtepi32_ps(q0));
    s = _mm256_fmadd_ps(_mm256_loadu_ps(a + 8), _mm256_cvtepi32_ps(q8), s);
    s = _mm256_fmadd_ps(_mm256_loadu_ps(a + 16), _mm256_cvtepi32_ps(q16), s);
    return _mm256_fmadd_ps(_mm256_loadu_ps(a + 24), _mm256_cvtepi32_ps(q24), s);
}

inline __m256 q8Product(const float* a, const std::uint8_t* block)
{
    return laneProduct(a, widenedSigned(block + 2), widenedSigned(block + 10), widenedSigned(block + 18),
                       widenedSigned(block + 26));
}

// a[0..31] · q (32 signed bytes in a register), as eight lanes of partial sums: the Q5 blocks,
// whose values are put together as bytes (a byte shuffle spreads the fifth bits faster than
// shifts per 32-bit lane).
inline __m256 byteProduct(const float* a, __m256i q)
{
    const __m128i low = _mm256_castsi256_si128(q);
    const __m128i high = _mm256_extracti128_si256(q, 1);
    return laneProduct(a, _mm256_cvtepi8_epi32(low), _mm256_cvtepi8_epi32(_mm_srli_si128(low, 8)),
                       _mm256_cvtepi8_epi32(high), _mm256_cvtepi8_epi32(_mm_srli_si128(high, 8)));
}

// a · `Rows` block rows `stride` bytes apart, into out[0..Rows), each the sum the one-row
// kernels below gave before: for Q8_0 and Q5_0 alternate blocks in two accumulators, for Q5_1
// the blocks' d · (a · q) and their m · Σ a apart. Several rows at once share the loads of a and
// the calls, scale conversions and final sums.
template <int Rows, int Stride, int Words, class Product>
inline void blockDots(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out,
                      Product product)
{
    constexpr bool minimum = Words == 2;
    __m256 acc[Rows][2];
    for (int r = 0; r < Rows; ++r)
        acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    float scales[Rows][kPass * Words];
    const int blocks = count / 32;
    for (int pass = 0; pass < blocks; pass += kPass) {
        const int n = std::min(kPass, blocks - pass);
        const std::uint8_t* first = data + std::size_t(pass) * Stride;
        for (int r = 0; r < Rows; ++r)
            blockScales<Stride, Words>(first + std::size_t(r) * stride, n, scales[r]);
        const float* x = a + std::size_t(pass) * 32;
        const auto step = [&](int b, int slot) {
            const float* xb = x + std::size_t(b) * 32;
            __m256 sum = _mm256_setzero_ps();
            if constexpr (minimum)
                sum = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(xb), _mm256_loadu_ps(xb + 8)),
                                    _mm256_add_ps(_mm256_loadu_ps(xb + 16), _mm256_loadu_ps(xb + 24)));
#pragma GCC unroll 4
            for (int r = 0; r < Rows; ++r) {
                const std::uint8_t* block = first + std::size_t(r) * stride + std::size_t(b) * Stride;
                prefetch(block);
                const __m256 scaled = _mm256_set1_ps(scales[r][Words * b]);
                if constexpr (minimum) {
                    acc[r][0] = _mm256_fmadd_ps(product(xb, block), scaled, acc[r][0]);
                    acc[r][1] = _mm256_fmadd_ps(sum, _mm256_set1_ps(scales[r][Words * b + 1]), acc[r][1]);
                } else {
                    acc[r][slot] = _mm256_fmadd_ps(product(xb, block), scaled, acc[r][slot]);
                }
            }
        };
        int b = 0;
        for (; b + 2 <= n; b += 2) {
            step(b, 0);
            step(b + 1, 1);
        }
        if (b < n)
            step(b, 0);
    }
    for (int r = 0; r < Rows; ++r)
        out[r] = sum8(_mm256_add_ps(acc[r][0], acc[r][1]));
}

const auto q8Blocks = [](const float* a, const std::uint8_t* block) { return q8Product(a, block); };
const auto q5_0Blocks = [](const float* a, const std::uint8_t* block) { return byteProduct(a, q5_0Bytes(block)); };
const auto q5_1Blocks = [](const float* a, const std::uint8_t* block) { return byteProduct(a, q5_1Bytes(block)); };

}  // namespace

float dotQ8(const float* a, const std::uint8_t* data, int count)
{
    float out;
    blockDots<1, 34, 1>(a, data, 0, count, &out, q8Blocks);
    return out;
}

float dotQ5_0(const float* a, const std::uint8_t* data, int count)
{
    float out;
    blockDots<1, 22, 1>(a, data, 0, count, &out, q5_0Blocks);
    return out;
}

float dotQ5_1(const float* a, const std::uint8_t* data, int count)
{
    float out;
    blockDots<1, 24, 2>(a, data, 0, count, &out, q5_1Blocks);
    return out;
}

void dotQ8Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out)
{
    blockDots<kBlockRows, 34, 1>(a, data, stride, count, out, q8Blocks);
}

void dotQ5_0Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out)
{
    blockDots<kBlockRows, 22, 1>(a, data, stride, count, out, q5_0Blocks);
}

void dotQ5_1Rows(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out)
{
    blockDots<kBlockRows, 24, 2>(a, data, stride, count, out, q5_1Blocks);
}

void quantizeQ8(const float* in, scalar::Q8Block* out, int count)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // packs_epi16 leaves the four runs of eight bytes interleaved by 128-bit lane.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int b = 0; b < count / 32; ++b, in += 32, ++out) {
        __m256 x[4];
        __m256 largest = _mm256_setzero_ps();
        for (int i = 0; i < 4; ++i) {
            x[i] = _mm256_loadu_ps(in + 8 * i);
            // The running largest second: a NaN is passed over, as std::max(largest, NaN) does.
            largest = _mm256_max_ps(_mm256_and_ps(x[i], magnitude), largest);
        }
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_movehdup_ps(m));
        const float top = _mm_cvtss_f32(m);
        const __m256 inverse = _mm256_set1_ps(top != 0 ? 127.0f / top : 0.0f);
        out->d = _cvtss_sh(top / 127.0f, _MM_FROUND_TO_NEAREST_INT);
        // To nearest, ties to even (the rounding mode's default), as the portable level's 1.5 · 2²³.
        __m256i q[4];
        for (int i = 0; i < 4; ++i)
            q[i] = _mm256_cvtps_epi32(_mm256_mul_ps(x[i], inverse));
        const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->q), _mm256_permutevar8x32_epi32(bytes, order));
    }
}

void dequantizeBlocks(int type, const std::uint8_t* data, float* out, int count)
{
    const int blocks = count / 32;
    if (type == 8) {  // Q8_0
        for (int b = 0; b < blocks; ++b, data += 34, out += 32)
            storeScaled(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2)), halfAt(data), 0.0f, out);
    } else if (type == 6) {  // Q5_0
        for (int b = 0; b < blocks; ++b, data += 22, out += 32)
            storeScaled(q5_0Bytes(data), halfAt(data), 0.0f, out);
    } else if (type == 7) {  // Q5_1
        for (int b = 0; b < blocks; ++b, data += 24, out += 32)
            storeScaled(q5_1Bytes(data), halfAt(data), halfAt(data + 2), out);
    } else if (type == 12 || type == 13 || type == 14) {  // Q4_K, Q5_K, Q6_K
        dequantizeKBlocks(TensorType(type), data, out, count);
    }
}

}  // namespace runtime::avx2
