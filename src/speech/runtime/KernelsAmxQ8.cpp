#include "speech/runtime/KernelsAmx.h"

#include "speech/runtime/AmxTiles.h"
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
// floats beside. Rows past M are zero.
void quantizeGroup(const float* A, int M, int lda, int blocks, int group, std::int8_t* values, float* scales)
{
    for (int r = 0; r < kGroupRows; ++r) {
        const int row = group * kGroupRows + r;
        for (int l = 0; l < blocks; ++l) {
            std::int8_t* out = values + (std::size_t(group) * std::size_t(blocks) + std::size_t(l)) * kGroupBlockBytes + 4 * r;
            float* scale = scales + (std::size_t(group) * std::size_t(blocks) + std::size_t(l)) * kGroupRows + r;
            if (row >= M) {
                for (int g = 0; g < kBlock / 4; ++g)
                    std::memset(out + 64 * g, 0, 4);
                *scale = 0.0f;
                continue;
            }
            const float* x = A + std::size_t(row) * std::size_t(lda) + std::size_t(l) * kBlock;
            const __m512 x0 = _mm512_loadu_ps(x), x1 = _mm512_loadu_ps(x + 16);
            const float largest = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(x0), _mm512_abs_ps(x1)));
            *scale = _cvtsh_ss(_cvtss_sh(largest / 127.0f, _MM_FROUND_TO_NEAREST_INT));
            const __m512 inverse = _mm512_set1_ps(largest != 0.0f ? 127.0f / largest : 0.0f);
            constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
            const __m128i q0 = _mm512_cvtepi32_epi8(_mm512_cvt_roundps_epi32(_mm512_mul_ps(x0, inverse), kNearest));
            const __m128i q1 = _mm512_cvtepi32_epi8(_mm512_cvt_roundps_epi32(_mm512_mul_ps(x1, inverse), kNearest));
            alignas(16) std::int32_t groups[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(groups), q0);
            _mm_store_si128(reinterpret_cast<__m128i*>(groups + 4), q1);
            for (int g = 0; g < kBlock / 4; ++g)
                std::memcpy(out + 64 * g, groups + g, 4);
        }
    }
}

// acc[r] += float(sums row r) · (scale[r] · inputScales), for the 16 rows of one sum tile: the
// block's exact integer sums scaled by the product of the two F16 scales, as the reference
// engine scales them.
inline void scaleInto(const std::int32_t* sums, const float* weightScales, std::size_t weightStride,
                      const float* inputScales, float* acc, std::size_t accStride)
{
    const __m512 in = _mm512_load_ps(inputScales);
    for (int r = 0; r < 16; ++r) {
        const __m512 scale = _mm512_mul_ps(_mm512_set1_ps(weightScales[std::size_t(r) * weightStride]), in);
        float* a = acc + std::size_t(r) * accStride;
        _mm512_store_ps(a, _mm512_fmadd_ps(_mm512_cvtepi32_ps(_mm512_load_si512(sums + 16 * r)), scale, _mm512_load_ps(a)));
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
    const std::size_t accStride = std::size_t(groups) * kGroupRows;
    const auto work = [&](int task, int) {
        const int n0 = task * kTaskRows;
        const int rows = std::min(kTaskRows, N - n0);
        const bool twoTiles = rows > 16;

        // The weight rows' scales as floats, [row][block]; rows of a partial tile are copied
        // into a zeroed area so that no tile load reads past the matrix.
        thread_local std::vector<float> weightScaleStorage, accStorage;
        thread_local std::vector<std::uint8_t> paddedStorage;
        thread_local std::vector<std::int32_t> sumStorage;
        float* const weightScales = aligned(weightScaleStorage, std::size_t(kTaskRows) * std::size_t(blocks));
        for (int r = 0; r < kTaskRows; ++r)
            for (int l = 0; l < blocks; ++l) {
                std::uint16_t half = 0;
                if (r < rows)
                    std::memcpy(&half, B.row(n0 + r) + std::size_t(l) * kBlockBytes, 2);
                weightScales[std::size_t(r) * std::size_t(blocks) + std::size_t(l)] = halfToFloat(half);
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
        float* const acc = aligned(accStorage, std::size_t(kTaskRows) * accStride);
        std::fill(acc, acc + std::size_t(kTaskRows) * accStride, 0.0f);
        std::int32_t* const sums = aligned(sumStorage, std::size_t(4) * 256);

        {
            const TileScope tiles(byteTiles());
            for (int l = 0; l < blocks; ++l) {
                const std::size_t offset = std::size_t(l) * kBlockBytes + 2;
                _tile_loadd(4, tile0 + offset, long(stride));
                if (twoTiles)
                    _tile_loadd(5, tile1 + offset, long(stride));
                const float* scale0 = weightScales + l;
                const float* scale1 = weightScales + 16 * std::size_t(blocks) + l;
                for (int g = 0; g < groups; g += 2) {
                    const bool twoGroups = g + 1 < groups;
                    const std::int8_t* in0 = values + (std::size_t(g) * std::size_t(blocks) + std::size_t(l)) * kGroupBlockBytes;
                    const std::int8_t* in1 = in0 + std::size_t(blocks) * kGroupBlockBytes;
                    const float* inScale0 = scales + (std::size_t(g) * std::size_t(blocks) + std::size_t(l)) * kGroupRows;
                    const float* inScale1 = inScale0 + std::size_t(blocks) * kGroupRows;
                    float* acc0 = acc + std::size_t(g) * kGroupRows;
                    float* acc1 = acc0 + kGroupRows;
                    float* acc2 = acc0 + 16 * accStride;
                    float* acc3 = acc2 + kGroupRows;
                    _tile_loadd(6, in0, 64);
                    _tile_zero(0);
                    _tile_dpbssd(0, 4, 6);
                    _tile_stored(0, sums, 64);
                    if (twoTiles) {
                        _tile_zero(2);
                        _tile_dpbssd(2, 5, 6);
                        _tile_stored(2, sums + 512, 64);
                    }
                    if (twoGroups) {
                        _tile_loadd(7, in1, 64);
                        _tile_zero(1);
                        _tile_dpbssd(1, 4, 7);
                        _tile_stored(1, sums + 256, 64);
                        if (twoTiles) {
                            _tile_zero(3);
                            _tile_dpbssd(3, 5, 7);
                            _tile_stored(3, sums + 768, 64);
                        }
                    }
                    scaleInto(sums, scale0, std::size_t(blocks), inScale0, acc0, accStride);
                    if (twoTiles)
                        scaleInto(sums + 512, scale1, std::size_t(blocks), inScale0, acc2, accStride);
                    if (twoGroups) {
                        scaleInto(sums + 256, scale0, std::size_t(blocks), inScale1, acc1, accStride);
                        if (twoTiles)
                            scaleInto(sums + 768, scale1, std::size_t(blocks), inScale1, acc3, accStride);
                    }
                }
            }
        }

        // Scale, bias and the residual sum as the sums leave, transposed (they are kept by
        // weight row): row by row of C, so that the stores run along its rows.
        for (int i = 0; i < M; ++i) {
            float* out = C + std::size_t(i) * std::size_t(ldc) + std::size_t(n0);
            for (int r = 0; r < rows; ++r) {
                float v = acc[std::size_t(r) * accStride + std::size_t(i)] * alpha;
                if (bias)
                    v += bias[n0 + r];
                out[r] = accumulate ? v + out[r] : v;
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
