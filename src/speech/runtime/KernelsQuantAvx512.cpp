#include "speech/runtime/KernelsQuant.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace runtime::avx512 {

namespace {

// Blocks per pass of the one-token kernels: their F16 scales are converted for a pass at once.
constexpr int kPass = 64;

inline void prefetch(const std::uint8_t* block)
{
    _mm_prefetch(reinterpret_cast<const char*>(block) + kPrefetchBytes, _MM_HINT_T0);
}

// The F16 words at the start of `blocks` blocks `Stride` bytes apart (the scale, and for Q5_1 the
// minimum: `Words` of them) as floats, block after block. Gathered with plain loads and stores and
// converted sixteen at a time, so that the products take each one from memory with a broadcast
// operand: converting and broadcasting a block's scale in registers took three shuffle-port
// instructions per block, the port the unpacking needs.
template <int Stride, int Words>
inline void blockScales(const std::uint8_t* data, int blocks, float* out)
{
    std::uint16_t words[kPass * Words];
    for (int b = 0; b < blocks; ++b)
        std::memcpy(words + b * Words, data + std::size_t(b) * Stride, 2 * Words);
    for (int i = 0; i < blocks * Words; i += 16) {
        const __mmask16 m = __mmask16(blocks * Words - i >= 16 ? 0xffff : (1u << (blocks * Words - i)) - 1);
        _mm512_storeu_ps(out + i, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(m, words + i)));
    }
}

// The 16-bit word at `p` as a mask, loaded straight into a mask register: through a general
// register it would take a shuffle-port instruction per use.
inline __mmask16 maskAt(const std::uint8_t* p)
{
    __mmask16 m;
    asm("kmovw %1, %0" : "=k"(m) : "m"(*reinterpret_cast<const std::uint16_t*>(p)));
    return m;
}

// The 16 bytes at `x` widened to sixteen 32-bit lanes: each lane holds one byte's two nibbles.
inline __m512i widenedBytes(const std::uint8_t* x)
{
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x)));
}

// a[0..31] · (low, high): the block's values 0–15 and 16–31 as 32-bit integers, as sixteen lanes
// of partial sums.
inline __m512 blockProduct(const float* a, __m512i low, __m512i high)
{
    return _mm512_fmadd_ps(_mm512_loadu_ps(a + 16), _mm512_cvtepi32_ps(high),
                           _mm512_mul_ps(_mm512_loadu_ps(a), _mm512_cvtepi32_ps(low)));
}

// A Q8_0 block's product (its 32 signed bytes after the scale).
inline __m512 q8Product(const float* a, const std::uint8_t* block)
{
    const __m512i low = _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 2)));
    const __m512i high = _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 18)));
    return blockProduct(a, low, high);
}

// The block's values from its 16 nibble bytes and 32 fifth bits: each lane's nibble picks its
// value from `table` (the permutation reads only an index's low four bits, so a lane's byte
// needs no masking), and lanes whose fifth bit is set add 16. `table` holds 0–15 for Q5_1,
// −16 to −1 for Q5_0: exact small integers either way.
inline __m512 q5Product(const float* a, const std::uint8_t* nibbles, const std::uint8_t* bits, __m512 table)
{
    const __m512i bytes = widenedBytes(nibbles);
    const __m512 sixteen = _mm512_set1_ps(16.0f);
    __m512 low = _mm512_permutexvar_ps(bytes, table);
    __m512 high = _mm512_permutexvar_ps(_mm512_srli_epi32(bytes, 4), table);
    low = _mm512_mask_add_ps(low, maskAt(bits), low, sixteen);
    high = _mm512_mask_add_ps(high, maskAt(bits + 2), high, sixteen);
    return _mm512_fmadd_ps(_mm512_loadu_ps(a + 16), high, _mm512_mul_ps(_mm512_loadu_ps(a), low));
}

inline __m512 q5_0Product(const float* a, const std::uint8_t* block)
{
    const __m512 table = _mm512_setr_ps(-16, -15, -14, -13, -12, -11, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1);
    return q5Product(a, block + 6, block + 2, table);
}

inline __m512 q5_1Product(const float* a, const std::uint8_t* block)
{
    const __m512 table = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return q5Product(a, block + 8, block + 4, table);
}

// a · `Rows` block rows `stride` bytes apart, into out[0..Rows). Each row sums its blocks into
// two accumulators, so consecutive blocks' scaling FMAs do not wait on each other: for Q8_0 and
// Q5_0 alternate blocks, for Q5_1 the blocks' d · (a · q) and their m · Σ a, the second from the
// same loads of a. A block's bytes or nibbles are widened to 32-bit lanes straight from memory
// (one shuffle-port instruction per 16 values) and the fifth bits are masked adds. Several rows
// at once share the loads of a and the block sums, and the calls, scale conversions and final
// sums, which cost a third as much as the blocks of a 768-value row, are paid once for them all.
template <int Rows, int Stride, int Words, class Product>
inline void blockDots(const float* a, const std::uint8_t* data, std::size_t stride, int count, float* out,
                      Product product)
{
    constexpr bool minimum = Words == 2;
    __m512 acc[Rows][2];
    for (int r = 0; r < Rows; ++r)
        acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    float scales[Rows][kPass * Words];
    const int blocks = count / 32;
    for (int pass = 0; pass < blocks; pass += kPass) {
        const int n = std::min(kPass, blocks - pass);
        const std::uint8_t* first = data + std::size_t(pass) * Stride;
        for (int r = 0; r < Rows; ++r)
            blockScales<Stride, Words>(first + std::size_t(r) * stride, n, scales[r]);
        const float* x = a + std::size_t(pass) * 32;
        // One block of every row; `slot` is the accumulator of alternate blocks (passes hold an
        // even number of blocks, so alternation runs over the whole row).
        const auto step = [&](int b, int slot) {
            const float* xb = x + std::size_t(b) * 32;
            __m512 sum = _mm512_setzero_ps();
            if constexpr (minimum)
                sum = _mm512_add_ps(_mm512_loadu_ps(xb), _mm512_loadu_ps(xb + 16));
#pragma GCC unroll 4
            for (int r = 0; r < Rows; ++r) {
                const std::uint8_t* block = first + std::size_t(r) * stride + std::size_t(b) * Stride;
                prefetch(block);
                const __m512 scaled = _mm512_set1_ps(scales[r][Words * b]);
                if constexpr (minimum) {
                    acc[r][0] = _mm512_fmadd_ps(product(xb, block), scaled, acc[r][0]);
                    acc[r][1] = _mm512_fmadd_ps(sum, _mm512_set1_ps(scales[r][Words * b + 1]), acc[r][1]);
                } else {
                    acc[r][slot] = _mm512_fmadd_ps(product(xb, block), scaled, acc[r][slot]);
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
        out[r] = _mm512_reduce_add_ps(_mm512_add_ps(acc[r][0], acc[r][1]));
}

const auto q8Blocks = [](const float* a, const std::uint8_t* block) { return q8Product(a, block); };
const auto q5_0Blocks = [](const float* a, const std::uint8_t* block) { return q5_0Product(a, block); };
const auto q5_1Blocks = [](const float* a, const std::uint8_t* block) { return q5_1Product(a, block); };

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

}  // namespace runtime::avx512
