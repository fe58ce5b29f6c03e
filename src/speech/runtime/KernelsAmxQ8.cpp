#include "speech/runtime/KernelsAmx.h"

#include "speech/runtime/AmxTiles.h"
#include "speech/runtime/Avx512Transpose.h"
#include "speech/runtime/Half.h"
#include "speech/runtime/ThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace runtime::amx {

namespace {

constexpr int kBlock = 32;         // values of a Q8_0 block
constexpr int kBlockBytes = 34;    // its F16 scale, then 32 signed bytes
constexpr int kGroupRows = 16;     // input rows of a tile: the columns of a sum tile
constexpr int kGroupBlockBytes = kGroupRows * kBlock;  // one block of a group: 8 tile rows of 64 bytes
constexpr int kTaskRows = 32;      // weight rows of a task: two tiles of 16

// Tiles 0–3 hold 16 × 16 sums (weight rows × input rows), 4–5 16 weight rows of one block
// (16 × 32 bytes), 6–7 one block of 16 input rows (8 × 64 bytes: value group × row × 4).
TileConfig byteTiles()
{
    TileConfig config;
    for (int t = 0; t < 4; ++t) {
        config.bytesPerRow[t] = 64;
        config.rows[t] = 16;
    }
    for (int t = 4; t < 6; ++t) {
        config.bytesPerRow[t] = kBlock;
        config.rows[t] = 16;
    }
    for (int t = 6; t < 8; ++t) {
        config.bytesPerRow[t] = 64;
        config.rows[t] = kBlock / 4;
    }
    return config;
}

// Rows [16 · group, 16 · group + 16) of A rounded to Q8_0 as roundToQ8 rounds them (per block
// the largest magnitude m: scale F16(m / 127), values round-to-even(x · (127 / m))), written as
// the tiles take them: per block, byte 4g + u of row r at g · 64 + 4r + u; the rows' scales as
// floats beside. Rows past M are zero. The 16 rows of a block go together: their largest
// magnitudes, scales and inverses are one vector each (a transposition of the rows' lane
// maxima), and the rows' 8 groups of 4 bytes become the 8 tile rows by another.
void quantizeGroup(const float* A, int M, int lda, int blocks, int group, std::int8_t* values, float* scales)
{
    const int rows = std::clamp(M - group * kGroupRows, 0, kGroupRows);
    const float* const first = A + std::size_t(group) * kGroupRows * std::size_t(lda);
    constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    for (int l = 0; l < blocks; ++l) {
        const std::size_t at = std::size_t(group) * std::size_t(blocks) + std::size_t(l);
        const float* const x = first + std::size_t(l) * kBlock;
        __m512 lanes[kGroupRows];
        for (int r = 0; r < kGroupRows; ++r)
            lanes[r] = r < rows ? _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(x + std::size_t(r) * std::size_t(lda))),
                                                _mm512_abs_ps(_mm512_loadu_ps(x + std::size_t(r) * std::size_t(lda) + 16)))
                                : _mm512_setzero_ps();
        transpose16(lanes);
        __m512 largest = lanes[0];
        for (int i = 1; i < 16; ++i)
            largest = _mm512_max_ps(largest, lanes[i]);
        const __m512 scale = _mm512_cvtph_ps(_mm512_cvtps_ph(_mm512_div_ps(largest, _mm512_set1_ps(127.0f)), kNearest));
        _mm512_store_ps(scales + at * kGroupRows, scale);
        alignas(64) float inverses[kGroupRows];
        _mm512_store_ps(inverses, _mm512_maskz_div_ps(_mm512_cmp_ps_mask(largest, _mm512_setzero_ps(), _CMP_NEQ_UQ),
                                                      _mm512_set1_ps(127.0f), largest));
        __m512 bytes[kGroupRows];
        for (int r = 0; r < kGroupRows; ++r) {
            if (r >= rows) {
                bytes[r] = _mm512_setzero_ps();
                continue;
            }
            const float* const row = x + std::size_t(r) * std::size_t(lda);
            const __m512 inverse = _mm512_set1_ps(inverses[r]);
            const __m128i q0 = _mm512_cvtepi32_epi8(_mm512_cvt_roundps_epi32(_mm512_mul_ps(_mm512_loadu_ps(row), inverse), kNearest));
            const __m128i q1 = _mm512_cvtepi32_epi8(_mm512_cvt_roundps_epi32(_mm512_mul_ps(_mm512_loadu_ps(row + 16), inverse), kNearest));
            bytes[r] = _mm512_castsi512_ps(_mm512_inserti64x4(_mm512_setzero_si512(), _mm256_set_m128i(q1, q0), 0));
        }
        transpose16(bytes);
        std::int8_t* const out = values + at * kGroupBlockBytes;
        for (int g = 0; g < kBlock / 4; ++g)
            _mm512_store_ps(reinterpret_cast<float*>(out + 64 * g), bytes[g]);
    }
}

}  // namespace

void matmulQ8(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
              ThreadPool* pool, float alpha, bool accumulate)
{
    const int N = B.rows;
    const int blocks = B.cols / kBlock;
    if (M <= 0 || N <= 0 || blocks <= 0)
        return;
    const int groups = (M + kGroupRows - 1) / kGroupRows;

    // The inputs, rounded once and shared by every task (the workers read this thread's buffers).
    thread_local std::vector<std::int8_t> valueStorage;
    thread_local std::vector<float> scaleStorage;
    std::int8_t* const values = aligned(valueStorage, std::size_t(groups) * std::size_t(blocks) * kGroupBlockBytes);
    float* const scales = aligned(scaleStorage, std::size_t(groups) * std::size_t(blocks) * kGroupRows);
    const auto quantize = [&](int group, int) { quantizeGroup(A, M, lda, blocks, group, values, scales); };
    if (pool && groups > 1 && std::size_t(M) * std::size_t(B.cols) >= (std::size_t(1) << 16))
        pool->run(groups, quantize);
    else
        for (int g = 0; g < groups; ++g)
            quantize(g, 0);

    const int tasks = (N + kTaskRows - 1) / kTaskRows;
    const auto work = [&](int task, int) {
        const int n0 = task * kTaskRows;
        const int rows = std::min(kTaskRows, N - n0);
        const bool twoTiles = rows > 16;

        // The weights stream from memory once per pass: ask for the next task's rows now (into
        // L2, and so into the shared L3 for whichever thread takes that task), so that they
        // arrive while this task computes instead of stalling its first reads.
        if (n0 + kTaskRows < N) {
            const std::size_t bytes = std::size_t(blocks) * kBlockBytes;
            for (int r = n0 + kTaskRows; r < std::min(N, n0 + 2 * kTaskRows); ++r) {
                const char* row = reinterpret_cast<const char*>(B.row(r));
                for (std::size_t b = 0; b < bytes; b += 64)
                    _mm_prefetch(row + b, _MM_HINT_T1);
            }
        }

        // The weight rows' scales as floats, [row][block], sixteen at a time (gathered from the
        // blocks' first bytes, converted by F16C; one by one through the portable conversion they
        // cost 5–10 % of the product); rows of a partial tile are copied into a zeroed area so
        // that no tile load reads past the matrix.
        thread_local std::vector<float> weightScaleStorage;
        thread_local std::vector<std::uint8_t> paddedStorage;
        thread_local std::vector<std::int32_t> sumStorage;
        float* const weightScales = aligned(weightScaleStorage, std::size_t(kTaskRows) * std::size_t(blocks));
        const __m512i scaleOffsets = _mm512_mullo_epi32(
            _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi32(kBlockBytes));
        for (int r = 0; r < kTaskRows; ++r) {
            float* const out = weightScales + std::size_t(r) * std::size_t(blocks);
            if (r >= rows) {
                std::fill(out, out + blocks, 0.0f);
                continue;
            }
            const std::uint8_t* const row = B.row(n0 + r);
            int l = 0;
            // (Each gathered word is a scale and the first two values of its block.)
            for (; l + 16 <= blocks; l += 16) {
                const __m512i words = _mm512_i32gather_epi32(scaleOffsets, row + std::size_t(l) * kBlockBytes, 1);
                _mm512_storeu_ps(out + l, _mm512_cvtph_ps(_mm512_cvtepi32_epi16(words)));
            }
            for (; l < blocks; ++l) {
                std::uint16_t half;
                std::memcpy(&half, row + std::size_t(l) * kBlockBytes, 2);
                out[l] = halfToFloat(half);
            }
        }
        const std::uint8_t* tile0 = B.row(n0);
        const std::uint8_t* tile1 = twoTiles ? B.row(n0 + 16) : nullptr;
        std::size_t stride = B.stride;
        if (rows % 16 != 0) {
            const std::size_t rowBytes = std::size_t(blocks) * kBlockBytes;
            std::uint8_t* padded = aligned(paddedStorage, std::size_t(kTaskRows) * rowBytes);
            std::memset(padded, 0, std::size_t(kTaskRows) * rowBytes);
            for (int r = 0; r < rows; ++r)
                std::memcpy(padded + std::size_t(r) * rowBytes, B.row(n0 + r), rowBytes);
            tile0 = padded;
            tile1 = twoTiles ? padded + 16 * rowBytes : nullptr;
            stride = rowBytes;
        }
        std::int32_t* const sums = aligned(sumStorage, std::size_t(2) * 256);
        const __m512 scaleBy = _mm512_set1_ps(alpha);

        // One weight tile (16 rows) against one group of 16 input rows at a time, over every
        // block: the 16 × 16 running sums stay in registers, each block's tile of integer sums
        // is scaled into them (F32(sum) · (weight scale · input scale), one FMA, block after
        // block as the reference engine scales them), and the next block's tile product is
        // issued before this one's sums are scaled, so that the tiles and the vector units
        // overlap.
        const TileScope tiles(byteTiles());
        for (int t = 0; t * 16 < rows; ++t) {
            const std::uint8_t* weights = (t == 0 ? tile0 : tile1) + 2;
            const float* weightScale = weightScales + std::size_t(t) * 16 * std::size_t(blocks);
            const int columns = std::min(16, rows - 16 * t);
            const __mmask16 columnMask = __mmask16((1u << columns) - 1);
            for (int g = 0; g < groups; ++g) {
                const std::int8_t* in = values + std::size_t(g) * std::size_t(blocks) * kGroupBlockBytes;
                const float* inScale = scales + std::size_t(g) * std::size_t(blocks) * kGroupRows;
                __m512 acc[16];
#pragma GCC unroll 16
                for (int r = 0; r < 16; ++r)
                    acc[r] = _mm512_setzero_ps();
                // Block l's product runs in tile 0 (even l) or 1 (odd l) from tiles 4 and 6 or 5
                // and 7; it is issued a block ahead and stored a block later, after the vector
                // units have scaled the block before it, so that no store waits for its product.
// (A macro, not a lambda: a lambda would take the running sums' address and keep them in memory.)
#define PARAKEET_Q8_SCALE(block, ready)                                                                  \
    do {                                                                                                  \
        const __m512 blockScale = _mm512_load_ps(inScale + std::size_t(block) * kGroupRows);             \
        const float* w = weightScale + (block);                                                           \
        _Pragma("GCC unroll 16") for (int r = 0; r < 16; ++r)                                             \
        {                                                                                                 \
            const __m512 scale = _mm512_mul_ps(_mm512_set1_ps(w[std::size_t(r) * std::size_t(blocks)]), blockScale); \
            acc[r] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_load_si512((ready) + 16 * r)), scale, acc[r]); \
        }                                                                                                 \
    } while (false)
#define PARAKEET_Q8_PRODUCT(sum, weightTile, inputTile, l)                                          \
    do {                                                                                            \
        _tile_loadd(weightTile, weights + std::size_t(l) * kBlockBytes, long(stride));             \
        _tile_loadd(inputTile, in + std::size_t(l) * kGroupBlockBytes, 64);                         \
        _tile_zero(sum);                                                                            \
        _tile_dpbssd(sum, weightTile, inputTile);                                                   \
    } while (false)
                std::int32_t* const even = sums;
                std::int32_t* const odd = sums + 256;
                PARAKEET_Q8_PRODUCT(0, 4, 6, 0);
                if (blocks > 1)
                    PARAKEET_Q8_PRODUCT(1, 5, 7, 1);
                _tile_stored(0, even, 64);
                int l = 0;
                for (; l + 2 <= blocks; l += 2) {
                    // Tile 1 holds block l + 1's product; block l's sums are in `even`.
                    if (l + 2 < blocks)
                        PARAKEET_Q8_PRODUCT(0, 4, 6, l + 2);
                    PARAKEET_Q8_SCALE(l, even);
                    _tile_stored(1, odd, 64);
                    if (l + 3 < blocks)
                        PARAKEET_Q8_PRODUCT(1, 5, 7, l + 3);
                    PARAKEET_Q8_SCALE(l + 1, odd);
                    if (l + 2 < blocks)
                        _tile_stored(0, even, 64);
                }
                if (l < blocks)
                    PARAKEET_Q8_SCALE(l, even);
#undef PARAKEET_Q8_PRODUCT
#undef PARAKEET_Q8_SCALE

                // Scale, bias and the residual sum as the sums leave, turned to run along C's rows.
                transpose16(acc);
                const __m512 b = bias ? _mm512_maskz_loadu_ps(columnMask, bias + n0 + 16 * t) : _mm512_setzero_ps();
                const int inputs = std::min(kGroupRows, M - g * kGroupRows);
#pragma GCC unroll 16
                for (int i = 0; i < 16; ++i) {
                    if (i >= inputs)
                        break;
                    float* out = C + std::size_t(g * kGroupRows + i) * std::size_t(ldc) + std::size_t(n0 + 16 * t);
                    __m512 v = _mm512_mul_ps(acc[i], scaleBy);
                    if (bias)
                        v = _mm512_add_ps(v, b);
                    if (accumulate)
                        v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(columnMask, out));
                    _mm512_mask_storeu_ps(out, columnMask, v);
                }
            }
        }
    };
    if (pool && tasks > 1)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

}  // namespace runtime::amx
