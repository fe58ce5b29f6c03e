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

// The integer products on activations rounded to Q8_0 blocks. A weight block's 32 values as
// bytes (signed for Q8_0 and Q5_0, 0–31 for Q5_1) against the activations' 32 bytes: pairs of
// products summed into 16-bit lanes (maddubs, which takes its first operand unsigned: signed weights
// give it their magnitudes and the activations their signs; no pair can exceed 2 · 128 · 127), then
// pairs of those into eight 32-bit lanes, lane i holding values 4i–4i+3: exact integers, which are
// turned into floats and scaled by the product of the two blocks' scales, one fused multiply-add
// per block, and at the end added as halves of halves (sum8). For Q8_0 that is the portable
// level's dotQ8Q8, step for step. Q5_1's minimums are added apart: Σ m · (the block's scale × Σ of
// its bytes), eight blocks per multiply-add.
template <int Stride, bool Signed>
struct IntegerBlocks {
    static constexpr int kStride = Stride;
    static constexpr bool kSigned = Signed;
};
struct IntegerQ8 : IntegerBlocks<34, true> {
    static __m256i bytes(const std::uint8_t* block)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2));
    }
};
struct IntegerQ5_0 : IntegerBlocks<22, true> {
    static __m256i bytes(const std::uint8_t* block) { return q5_0Bytes(block); }
};
struct IntegerQ5_1 : IntegerBlocks<24, false> {
    static __m256i bytes(const std::uint8_t* block) { return q5_1Bytes(block); }
};

// The F16 words at the start of eight blocks (fewer where `count` < 8, the rest zero) as
// floats. The words are put together in general registers: stored to memory and read back as
// one vector they stalled each read on the stores.
template <int Stride>
inline __m256 eightHalves(const std::uint8_t* data, int count)
{
    std::uint64_t low = 0, high = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        if (k >= count)
            break;
        std::uint16_t h;
        std::memcpy(&h, data + std::size_t(k) * Stride, 2);
        if (k < 4)
            low |= std::uint64_t(h) << (16 * k);
        else
            high |= std::uint64_t(h) << (16 * (k - 4));
    }
    return _mm256_cvtph_ps(_mm_set_epi64x(std::int64_t(high), std::int64_t(low)));
}

// The F16 scales and minimums at the start of eight Q5_1 blocks (fewer where `count` < 8, the rest
// zero) as floats, each pair read as one 32-bit word.
inline void eightHalfPairs(const std::uint8_t* data, int count, __m256& d, __m256& m)
{
    std::uint64_t words[4] = {0, 0, 0, 0};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        if (k >= count)
            break;
        std::uint32_t pair;
        std::memcpy(&pair, data + std::size_t(k) * 24, 4);
        words[k / 2] |= std::uint64_t(pair) << (32 * (k % 2));
    }
    // d0 m0 d1 m1 d2 m2 d3 m3, then blocks 4–7
    const __m256 low = _mm256_cvtph_ps(_mm_set_epi64x(std::int64_t(words[1]), std::int64_t(words[0])));
    const __m256 high = _mm256_cvtph_ps(_mm_set_epi64x(std::int64_t(words[3]), std::int64_t(words[2])));
    // Per 128-bit lane: d0 d1 d4 d5 | d2 d3 d6 d7, put in order by 64-bit pairs.
    d = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0x88)), 0xd8));
    m = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, 0xdd)), 0xd8));
}

// out[t · Rows + r] = token t's rounded activations · weight row r, for Tokens token rows and Rows
// weight rows `stride` bytes apart: each weight block is made bytes once for all the tokens.
template <class Blocks, int Tokens, int Rows>
void integerDots(const RoundedInputs& in, const std::uint8_t* data, std::size_t stride, int count, float* out)
{
    constexpr int Stride = Blocks::kStride;
    constexpr bool minimum = !Blocks::kSigned;
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[Tokens][Rows], minimums[Tokens][Rows];
#pragma GCC unroll 4
    for (int t = 0; t < Tokens; ++t)
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r)
            acc[t][r] = minimums[t][r] = _mm256_setzero_ps();
    // The products of the two blocks' scales, per token and row, for a pass.
    alignas(32) float scales[Tokens][Rows][kPass];
    const int blocks = count / 32;
    for (int pass = 0; pass < blocks; pass += kPass) {
        const int n = std::min(kPass, blocks - pass);
        const std::uint8_t* first = data + std::size_t(pass) * Stride;
        // Past n the weights' scales and minimums are zero, the inputs' their next blocks' (or
        // the padding).
        for (int b = 0; b < n; b += 8) {
#pragma GCC unroll 4
            for (int r = 0; r < Rows; ++r) {
                const std::uint8_t* blocks8 = first + std::size_t(r) * stride + std::size_t(b) * Stride;
                __m256 d, m = _mm256_setzero_ps();
                if constexpr (minimum)
                    eightHalfPairs(blocks8, n - b, d, m);
                else
                    d = eightHalves<Stride>(blocks8, n - b);
#pragma GCC unroll 4
                for (int t = 0; t < Tokens; ++t) {
                    _mm256_store_ps(&scales[t][r][b], _mm256_mul_ps(d, _mm256_loadu_ps(in.scales[t] + pass + b)));
                    if constexpr (minimum)
                        minimums[t][r] = _mm256_fmadd_ps(m, _mm256_loadu_ps(in.sums[t] + pass + b), minimums[t][r]);
                }
            }
        }
        for (int b = 0; b < n; ++b) {
            __m256i x[Tokens];
#pragma GCC unroll 4
            for (int t = 0; t < Tokens; ++t)
                x[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.blocks[t][pass + b].q));
#pragma GCC unroll 4
            for (int r = 0; r < Rows; ++r) {
                const std::uint8_t* block = first + std::size_t(r) * stride + std::size_t(b) * Stride;
                prefetch(block);
                const __m256i w = Blocks::bytes(block);
                const __m256i magnitudes = Blocks::kSigned ? _mm256_sign_epi8(w, w) : w;
#pragma GCC unroll 4
                for (int t = 0; t < Tokens; ++t) {
                    const __m256i signs = Blocks::kSigned ? _mm256_sign_epi8(x[t], w) : x[t];
                    const __m256i lanes = _mm256_madd_epi16(_mm256_maddubs_epi16(magnitudes, signs), ones);
                    acc[t][r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(lanes), _mm256_broadcast_ss(&scales[t][r][b]),
                                                acc[t][r]);
                }
            }
        }
    }
#pragma GCC unroll 4
    for (int t = 0; t < Tokens; ++t)
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r)
            out[t * Rows + r] = minimum ? sum8(acc[t][r]) + sum8(minimums[t][r]) : sum8(acc[t][r]);
}

template <class Blocks, int Tokens>
void integerDotsFor(const RoundedInputs& in, const std::uint8_t* data, std::size_t stride, int count, int rows,
                    float* out)
{
    // Four weight rows at a time for one or two tokens, two for three (twelve accumulators would
    // not stay in the sixteen registers).
    constexpr int group = Tokens < 3 ? 4 : 2;
    float part[Tokens * 4];
    for (int j = 0; j < rows;) {
        const int n = rows - j >= group ? group : 1;
        if (n == group)
            integerDots<Blocks, Tokens, group>(in, data + std::size_t(j) * stride, stride, count, part);
        else
            integerDots<Blocks, Tokens, 1>(in, data + std::size_t(j) * stride, stride, count, part);
        for (int t = 0; t < Tokens; ++t)
            for (int r = 0; r < n; ++r)
                out[std::size_t(t) * std::size_t(rows) + std::size_t(j + r)] = part[t * n + r];
        j += n;
    }
}

template <class Blocks>
void integerDotsFor(const RoundedInputs& in, const std::uint8_t* data, std::size_t stride, int count, int rows,
                    float* out)
{
    if (in.tokens == 1)
        integerDotsFor<Blocks, 1>(in, data, stride, count, rows, out);
    else if (in.tokens == 2)
        integerDotsFor<Blocks, 2>(in, data, stride, count, rows, out);
    else
        integerDotsFor<Blocks, 3>(in, data, stride, count, rows, out);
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

void roundedDots(TensorType type, const RoundedInputs& in, const std::uint8_t* data, std::size_t stride, int count,
                 int rows, float* out)
{
    if (type == TensorType::Q8_0)
        integerDotsFor<IntegerQ8>(in, data, stride, count, rows, out);
    else if (type == TensorType::Q5_0)
        integerDotsFor<IntegerQ5_0>(in, data, stride, count, rows, out);
    else if (type == TensorType::Q5_1)
        integerDotsFor<IntegerQ5_1>(in, data, stride, count, rows, out);
}

void quantizeQ8(const float* in, scalar::Q8Block* out, int count)
{
    // packs_epi16 leaves the four runs of eight bytes interleaved by 128-bit lane.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int b = 0; b < count / 32; ++b, in += 32, ++out) {
        __m256 x[4];
        const float top = largestMagnitude32(in, x);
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
