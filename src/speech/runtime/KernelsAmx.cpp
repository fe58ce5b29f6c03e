#include "speech/runtime/KernelsAmx.h"

#include "speech/runtime/AmxTiles.h"
#include "speech/runtime/Avx512Transpose.h"
#include "speech/runtime/KernelsAvx512.h"
#include "speech/runtime/KernelsQuant.h"
#include "speech/runtime/ThreadPool.h"

#include <cpuid.h>
#include <immintrin.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace runtime::amx {

namespace {

constexpr int kTileRows = 16;                     // rows of every tile; columns of an F32 result tile
constexpr int kChunk = 32;                        // K values per tile product: one 64-byte tile row of BF16
constexpr std::size_t kTileValues = 16 * 32;      // BF16 values in a tile
constexpr int kColumns = 128;                     // output columns per task
constexpr int kSliceChunks = 8;                   // K chunks per pass: 256 values
constexpr int kGroupPairs = 8;                    // pairs of row tiles per sweep: 256 rows

// The register file's shape: all eight tiles 16 rows of 64 bytes. Tiles 0–3 hold a 32 × 32 block
// of sums, 4–5 two row tiles of A, 6–7 two column tiles of B.
TileConfig uniformTiles()
{
    TileConfig config;
    for (int t = 0; t < 8; ++t) {
        config.bytesPerRow[t] = 64;
        config.rows[t] = kTileRows;
    }
    return config;
}

inline __m512 widen(__m256i bf16)
{
    return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(bf16), 16));
}

// 32 floats → their BF16 heads (nearest) and the BF16 rounding of what the heads leave out.
inline void split(__m512 x0, __m512 x1, __m512i& head, __m512i& tail)
{
    head = (__m512i)_mm512_cvtne2ps_pbh(x1, x0);
    const __m512 h0 = widen(_mm512_castsi512_si256(head));
    const __m512 h1 = widen(_mm512_extracti64x4_epi64(head, 1));
    tail = (__m512i)_mm512_cvtne2ps_pbh(_mm512_sub_ps(x1, h1), _mm512_sub_ps(x0, h0));
}

inline __mmask16 firstValues(int count)
{
    return count >= 16 ? __mmask16(0xffff) : count <= 0 ? __mmask16(0) : __mmask16((1u << count) - 1);
}

inline void splitAt(const float* x, int count, __m512i& head, __m512i& tail)
{
    if (count >= kChunk)
        split(_mm512_loadu_ps(x), _mm512_loadu_ps(x + 16), head, tail);
    else
        split(_mm512_maskz_loadu_ps(firstValues(count), x), _mm512_maskz_loadu_ps(firstValues(count - 16), x + 16),
              head, tail);
}

// A as tiles: for each 16 rows and each chunk of 32 values, the heads' tile then the tails' tile,
// rows past M and values past K zero.
void packRows(const float* A, int M, int lda, int K, int chunks, int firstBlock, int endBlock, std::uint16_t* out)
{
    for (int b = firstBlock; b < endBlock; ++b) {
        std::uint16_t* blockOut = out + std::size_t(b) * std::size_t(chunks) * 2 * kTileValues;
        for (int r = 0; r < kTileRows; ++r) {
            const int row = b * kTileRows + r;
            for (int c = 0; c < chunks; ++c) {
                __m512i head = _mm512_setzero_si512(), tail = _mm512_setzero_si512();
                if (row < M)
                    splitAt(A + std::size_t(row) * std::size_t(lda) + std::size_t(c) * kChunk, K - c * kChunk, head, tail);
                std::uint16_t* tile = blockOut + std::size_t(c) * 2 * kTileValues + std::size_t(r) * kChunk;
                _mm512_store_si512(tile, head);
                _mm512_store_si512(tile + kTileValues, tail);
            }
        }
    }
}

// Values [k0, k0 + n) of a K-type row as floats: the slices need not fall on the 256-value
// super-blocks, so the blocks they touch are decoded whole and the slice copied out.
void kSliceAsFloat(TensorType type, const std::uint8_t* row, int k0, int n, float* out)
{
    thread_local std::vector<float> decoded;
    const int first = k0 / kSuperBlock;
    const int last = (k0 + n + kSuperBlock - 1) / kSuperBlock;
    decoded.resize(std::size_t(last - first) * kSuperBlock);
    avx2::dequantizeKBlocks(type, row + std::size_t(first) * blockBytes(type), decoded.data(), int(decoded.size()));
    std::memcpy(out, decoded.data() + (k0 - first * kSuperBlock), std::size_t(n) * 4);
}

// Rows [j0, j0 + count) of B, values [k0, k0 + n), as floats in `out` (n apart); rows past B's end zero.
void rowsAsFloat(const MatrixView& B, int j0, int count, int k0, int n, float* out)
{
    const int available = std::max(0, std::min(n, B.cols - k0));
    for (int j = 0; j < count; ++j) {
        float* dst = out + std::size_t(j) * std::size_t(n);
        const int row = j0 + j;
        if (row >= B.rows) {
            std::fill(dst, dst + n, 0.0f);
            continue;
        }
        const std::uint8_t* src = B.row(row);
        if (B.type == TensorType::F32)
            std::memcpy(dst, reinterpret_cast<const float*>(src) + k0, std::size_t(available) * 4);
        else if (B.type == TensorType::F16)
            avx512::halfToFloat(reinterpret_cast<const std::uint16_t*>(src) + k0, dst, available);
        else if (B.type == TensorType::Q4_K || B.type == TensorType::Q5_K || B.type == TensorType::Q6_K)
            kSliceAsFloat(B.type, src, k0, available, dst);
        else
            avx2::dequantizeBlocks(int(B.type), src + rowBytes(B.type, std::size_t(k0)), dst, available);
        std::fill(dst + available, dst + n, 0.0f);
    }
}

// One slice of B's rows as tiles: for each 16 columns and each chunk, the heads' tile then the
// tails' tile, in the pairs layout the tile product reads (row p of a tile holds, for each of
// the 16 columns, values 2p and 2p + 1 of the chunk).
void packColumns(const MatrixView& B, int j0, int columns, int k0, int chunks, float* rows, std::uint16_t* out)
{
    const int n = chunks * kChunk;
    alignas(64) std::uint32_t tails[kTileRows][16];
    for (int g = 0; g < columns / kTileRows; ++g) {
        rowsAsFloat(B, j0 + g * kTileRows, kTileRows, k0, n, rows);
        for (int c = 0; c < chunks; ++c) {
            // Column j's 16 pairs of values are the lanes of register j; a tile row p holds pair p
            // of every column: the heads' and the tails' registers are transposed.
            __m512 turned[kTileRows];
            for (int j = 0; j < kTileRows; ++j) {
                __m512i head, tail;
                splitAt(rows + std::size_t(j) * std::size_t(n) + std::size_t(c) * kChunk, kChunk, head, tail);
                turned[j] = _mm512_castsi512_ps(head);
                _mm512_store_si512(tails[j], tail);
            }
            auto* tile = reinterpret_cast<float*>(out + (std::size_t(g) * std::size_t(chunks) + std::size_t(c)) * 2 * kTileValues);
            transpose16(turned);
            for (int p = 0; p < 16; ++p)
                _mm512_store_ps(tile + p * 16, turned[p]);
            for (int j = 0; j < kTileRows; ++j)
                turned[j] = _mm512_load_ps(reinterpret_cast<const float*>(tails[j]));
            transpose16(turned);
            for (int p = 0; p < 16; ++p)
                _mm512_store_ps(tile + 256 + p * 16, turned[p]);
        }
    }
}

// The 32 × 32 block of sums at `c` (`ldc` floats a row) over `chunks` chunks: heads × heads,
// heads × weight tails, tails × weight heads. `a0`, `a1` are the two row blocks' first tiles,
// `b0`, `b1` the two column groups'; each advances by a head and a tail tile per chunk.
void block32(const std::uint16_t* a0, const std::uint16_t* a1, const std::uint16_t* b0, const std::uint16_t* b1,
             int chunks, float* c, int ldc, bool resume)
{
    const std::size_t rowBytes = std::size_t(ldc) * 4;
    float* c1 = c + std::size_t(kTileRows) * std::size_t(ldc);
    if (resume) {
        _tile_loadd(0, c, rowBytes);
        _tile_loadd(1, c + kTileRows, rowBytes);
        _tile_loadd(2, c1, rowBytes);
        _tile_loadd(3, c1 + kTileRows, rowBytes);
    } else {
        _tile_zero(0);
        _tile_zero(1);
        _tile_zero(2);
        _tile_zero(3);
    }
    // Each tile register is loaded as soon as the last product reading it has been issued, so
    // the loads overlap the products still running on the other registers.
    _tile_loadd(4, a0, 64);
    _tile_loadd(6, b0, 64);
    _tile_loadd(5, a1, 64);
    _tile_loadd(7, b1, 64);
    for (int k = 0; k < chunks; ++k) {
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(2, 5, 6);
        _tile_loadd(6, b0 + kTileValues, 64);
        _tile_dpbf16ps(1, 4, 7);
        _tile_dpbf16ps(3, 5, 7);
        _tile_loadd(7, b1 + kTileValues, 64);
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        _tile_loadd(4, a0 + kTileValues, 64);
        _tile_dpbf16ps(2, 5, 6);
        _tile_dpbf16ps(3, 5, 7);
        _tile_loadd(6, b0, 64);
        _tile_loadd(5, a1 + kTileValues, 64);
        _tile_loadd(7, b1, 64);
        a0 += 2 * kTileValues;
        a1 += 2 * kTileValues;
        b0 += 2 * kTileValues;
        b1 += 2 * kTileValues;
        _tile_dpbf16ps(0, 4, 6);
        _tile_dpbf16ps(1, 4, 7);
        if (k + 1 < chunks)
            _tile_loadd(4, a0, 64);
        _tile_dpbf16ps(2, 5, 6);
        if (k + 1 < chunks)
            _tile_loadd(6, b0, 64);
        _tile_dpbf16ps(3, 5, 7);
        if (k + 1 < chunks) {
            _tile_loadd(5, a1, 64);
            _tile_loadd(7, b1, 64);
        }
    }
    _tile_stored(0, c, rowBytes);
    _tile_stored(1, c + kTileRows, rowBytes);
    _tile_stored(2, c1, rowBytes);
    _tile_stored(3, c1 + kTileRows, rowBytes);
}

// Values of one head as the tiles of the second attention product, whose columns are the head's
// `d` dimensions and whose K runs over the keys: tile row p of chunk c holds, for each of 16
// dimensions, the values of keys 32c + 2p and 32c + 2p + 1. Rows of `v` are `stride` floats apart.
void packValues(const float* v, int keys, std::size_t stride, int d, int chunks, std::uint16_t* out)
{
    alignas(64) static constexpr std::uint16_t kInterleave[32] = {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23,
                                                                  8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
    const __m512i interleave = _mm512_load_si512(kInterleave);
    const auto split16 = [](__m512 x, __m256i& head, __m256i& tail) {
        head = (__m256i)_mm512_cvtneps_pbh(x);
        tail = (__m256i)_mm512_cvtneps_pbh(_mm512_sub_ps(x, widen(head)));
    };
    const int groups = (d + 31) / 32 * 2;
    for (int g = 0; g < groups; ++g) {
        const __mmask16 m = firstValues(d - g * 16);
        for (int c = 0; c < chunks; ++c) {
            std::uint16_t* tile = out + (std::size_t(g) * std::size_t(chunks) + std::size_t(c)) * 2 * kTileValues;
            for (int p = 0; p < 16; ++p) {
                const int key = c * kChunk + 2 * p;
                const __m512 x0 = key < keys ? _mm512_maskz_loadu_ps(m, v + std::size_t(key) * stride + g * 16) : _mm512_setzero_ps();
                const __m512 x1 = key + 1 < keys ? _mm512_maskz_loadu_ps(m, v + std::size_t(key + 1) * stride + g * 16)
                                                 : _mm512_setzero_ps();
                __m256i h0, t0, h1, t1;
                split16(x0, h0, t0);
                split16(x1, h1, t1);
                _mm512_store_si512(tile + p * kChunk,
                                   _mm512_permutexvar_epi16(interleave, _mm512_inserti64x4(_mm512_castsi256_si512(h0), h1, 1)));
                _mm512_store_si512(tile + kTileValues + p * kChunk,
                                   _mm512_permutexvar_epi16(interleave, _mm512_inserti64x4(_mm512_castsi256_si512(t0), t1, 1)));
            }
        }
    }
}

}  // namespace

bool integerAvailable()
{
    static const bool present = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return available() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (d & (1u << 25)) != 0;  // AMX-INT8
    }();
    return present;
}

bool available()
{
    static const bool granted = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        const bool avx512 = (b & (1u << 16)) && (b & (1u << 30)) && (b & (1u << 31));  // F, BW, VL
        const bool tiles = (d & (1u << 22)) && (d & (1u << 24));                       // AMX-BF16, AMX-TILE
        if (!avx512 || !tiles || !__get_cpuid_count(7, 1, &a, &b, &c, &d) || !(a & (1u << 5)))  // AVX512-BF16
            return false;
        // Linux gives a process the tiles' 8 KB of register state only when it asks
        // (ARCH_REQ_XCOMP_PERM for XFEATURE_XTILEDATA); without the grant the first tile
        // instruction would kill the process. Older kernels and some hypervisors refuse.
        constexpr long kRequestPermission = 0x1023;
        constexpr long kTileData = 18;
        return syscall(SYS_arch_prctl, kRequestPermission, kTileData) == 0;
    }();
    return granted;
}

void matmul(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
            ThreadPool* pool, float alpha, bool accumulate)
{
    const int N = B.rows;
    const int K = B.cols;
    if (M <= 0 || N <= 0)
        return;
    const int chunks = (K + kChunk - 1) / kChunk;
    const int rowBlocks = (M + 2 * kTileRows - 1) / (2 * kTileRows) * 2;  // of 16 rows, an even count
    const int threads = pool ? pool->size() : 1;

    // A is split and laid out once, shared by every task. (The workers must see this thread's
    // buffer, not their own.)
    thread_local std::vector<std::uint16_t> packedRowsStorage;
    std::uint16_t* const packedRows
        = aligned(packedRowsStorage, std::size_t(rowBlocks) * std::size_t(chunks) * 2 * kTileValues);
    const int packTasks = std::min(rowBlocks / 2, threads * 4);
    const auto pack = [&](int task, int) {
        const int begin = rowBlocks / 2 * task / packTasks * 2;
        const int end = rowBlocks / 2 * (task + 1) / packTasks * 2;
        packRows(A, M, lda, K, chunks, begin, end, packedRows);
    };
    if (pool && packTasks > 1 && std::size_t(M) * std::size_t(K) >= (std::size_t(1) << 16))
        pool->run(packTasks, pack);
    else
        for (int t = 0; t < packTasks; ++t)
            pack(t, 0);

    // Tasks own up to 128 output columns; when that gives too few to keep every thread busy, the
    // rows are split too (each part packs its own copy of the columns).
    const int columnBlocks = (N + kColumns - 1) / kColumns;
    const int rowPairs = rowBlocks / 2;
    const int rowParts = threads < 2 ? 1 : std::min(rowPairs, std::max(1, (2 * threads + columnBlocks - 1) / columnBlocks));
    const int tasks = columnBlocks * rowParts;

    const auto work = [&](int task, int) {
        const int j0 = (task / rowParts) * kColumns;
        const int part = task % rowParts;
        const int firstPair = rowPairs * part / rowParts;
        const int endPair = rowPairs * (part + 1) / rowParts;
        const int columns = std::min(kColumns, N - j0);
        const int paddedColumns = (columns + 31) / 32 * 32;
        const int rows = (endPair - firstPair) * 2 * kTileRows;

        thread_local std::vector<std::uint16_t> columnStorage;
        thread_local std::vector<float> rowStorage, sumStorage;
        std::uint16_t* const packedColumns
            = aligned(columnStorage, std::size_t(paddedColumns) * std::size_t(kSliceChunks) * kChunk * 2);
        float* const rowFloats = aligned(rowStorage, std::size_t(kTileRows) * std::size_t(kSliceChunks) * kChunk);
        float* const sums = aligned(sumStorage, std::size_t(rows) * std::size_t(paddedColumns));

        {
            const TileScope tiles(uniformTiles());
            for (int k0 = 0; k0 < chunks; k0 += kSliceChunks) {
                const int sliceChunks = std::min(kSliceChunks, chunks - k0);
                packColumns(B, j0, paddedColumns, k0 * kChunk, sliceChunks, rowFloats, packedColumns);
                // A column pair's slice (32 KB) stays in L1 while a group of row tiles (256 KB)
                // streams past it from L2. (The streamed tiles still cost about a third of the
                // time; prefetching them and thinner slices did not help: see bench/whisper.)
                for (int group = firstPair; group < endPair; group += kGroupPairs) {
                    const int groupEnd = std::min(endPair, group + kGroupPairs);
                    for (int g = 0; g < paddedColumns / kTileRows; g += 2) {
                        const std::uint16_t* b0 = packedColumns + std::size_t(g) * std::size_t(sliceChunks) * 2 * kTileValues;
                        const std::uint16_t* b1 = b0 + std::size_t(sliceChunks) * 2 * kTileValues;
                        for (int pair = group; pair < groupEnd; ++pair) {
                            const std::uint16_t* a0 = packedRows
                                + (std::size_t(2 * pair) * std::size_t(chunks) + std::size_t(k0)) * 2 * kTileValues;
                            const std::uint16_t* a1 = a0 + std::size_t(chunks) * 2 * kTileValues;
                            float* sumRows = sums + std::size_t(pair - firstPair) * 2 * kTileRows * std::size_t(paddedColumns);
                            block32(a0, a1, b0, b1, sliceChunks, sumRows + g * kTileRows, paddedColumns, k0 > 0);
                        }
                    }
                }
            }
        }

        // Scale, bias and the residual sum as the block leaves the scratch area.
        const __m512 scale = _mm512_set1_ps(alpha);
        const int rowEnd = std::min(M, endPair * 2 * kTileRows);
        for (int i = firstPair * 2 * kTileRows; i < rowEnd; ++i) {
            const float* s = sums + std::size_t(i - firstPair * 2 * kTileRows) * std::size_t(paddedColumns);
            float* out = C + std::size_t(i) * std::size_t(ldc) + std::size_t(j0);
            for (int j = 0; j < columns; j += 16) {
                const __mmask16 m = firstValues(columns - j);
                __m512 v = _mm512_mul_ps(_mm512_load_ps(s + j), scale);
                if (bias)
                    v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, bias + j0 + j));
                if (accumulate)
                    v = _mm512_add_ps(v, _mm512_maskz_loadu_ps(m, out + j));
                _mm512_mask_storeu_ps(out + j, m, v);
            }
        }
    };
    if (pool && tasks > 1)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

void attention(const float* q, int queries, const float* k, const float* v, int keys, int state, int heads, float* out,
               ThreadPool* pool)
{
    const int d = state / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    const int dChunks = (d + kChunk - 1) / kChunk;
    const int dColumns = dChunks * kChunk;
    const int keyChunks = (keys + kChunk - 1) / kChunk;
    const int keyColumns = keyChunks * kChunk;
    const std::size_t keyTiles = std::size_t(keyColumns) * std::size_t(dChunks) * kChunk * 2;  // BF16 values a head
    const std::size_t valueTiles = std::size_t(dColumns) * std::size_t(keyChunks) * kChunk * 2;

    // Every head's keys and values, split once (the workers read this thread's buffer).
    thread_local std::vector<std::uint16_t> headStorage;
    std::uint16_t* const packed = aligned(headStorage, std::size_t(heads) * (keyTiles + valueTiles));
    const auto packHead = [&](int h, int) {
        thread_local std::vector<float> rowStorage;
        float* rows = aligned(rowStorage, std::size_t(kTileRows) * std::size_t(dColumns));
        std::uint16_t* keyOut = packed + std::size_t(h) * (keyTiles + valueTiles);
        packColumns(MatrixView::f32(k + std::size_t(h) * std::size_t(d), keys, d, state), 0, keyColumns, 0, dChunks, rows,
                    keyOut);
        packValues(v + std::size_t(h) * std::size_t(d), keys, std::size_t(state), d, keyChunks, keyOut + keyTiles);
    };
    if (pool)
        pool->run(heads, packHead);
    else
        for (int h = 0; h < heads; ++h)
            packHead(h, 0);

    // Tasks of 64 queries of one head: their scores (385 KB for 1500 keys) and split weights stay in L2.
    constexpr int kQueries = 64;
    const int blocks = (queries + kQueries - 1) / kQueries;
    const auto work = [&](int task, int) {
        const int h = task / blocks;
        const int i0 = (task % blocks) * kQueries;
        const int count = std::min(kQueries, queries - i0);
        const int pairs = (count + 2 * kTileRows - 1) / (2 * kTileRows);
        const std::uint16_t* keyTilesOfHead = packed + std::size_t(h) * (keyTiles + valueTiles);
        const std::uint16_t* valueTilesOfHead = keyTilesOfHead + keyTiles;

        thread_local std::vector<std::uint16_t> queryStorage, weightStorage;
        thread_local std::vector<float> scoreStorage, resultStorage;
        std::uint16_t* const queryTiles = aligned(queryStorage, std::size_t(kQueries) * std::size_t(dColumns) * 2);
        std::uint16_t* const weightTiles = aligned(weightStorage, std::size_t(kQueries) * std::size_t(keyColumns) * 2);
        float* const scores = aligned(scoreStorage, std::size_t(kQueries) * std::size_t(keyColumns));
        float* const result = aligned(resultStorage, std::size_t(kQueries) * std::size_t(dColumns));

        packRows(q + std::size_t(i0) * std::size_t(state) + std::size_t(h) * std::size_t(d), count, state, d, dChunks, 0,
                 2 * pairs, queryTiles);
        const TileScope tiles(uniformTiles());
        for (int pair = 0; pair < pairs; ++pair) {
            const std::uint16_t* a0 = queryTiles + std::size_t(2 * pair) * std::size_t(dChunks) * 2 * kTileValues;
            const std::uint16_t* a1 = a0 + std::size_t(dChunks) * 2 * kTileValues;
            for (int g = 0; g < keyColumns / kTileRows; g += 2) {
                const std::uint16_t* b0 = keyTilesOfHead + std::size_t(g) * std::size_t(dChunks) * 2 * kTileValues;
                block32(a0, a1, b0, b0 + std::size_t(dChunks) * 2 * kTileValues, dChunks,
                        scores + std::size_t(pair) * 2 * kTileRows * std::size_t(keyColumns) + g * kTileRows, keyColumns, false);
            }
        }
        const __m512 scaleBy = _mm512_set1_ps(scale);
        for (int i = 0; i < count; ++i) {
            float* row = scores + std::size_t(i) * std::size_t(keyColumns);
            for (int j = 0; j < keys; j += 16) {
                const __mmask16 m = firstValues(keys - j);
                _mm512_mask_storeu_ps(row + j, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, row + j), scaleBy));
            }
            softmax(row, keys);
        }
        // (Keys past the end are left out by the packing, which reads `keys` values a row.)
        packRows(scores, count, keyColumns, keys, keyChunks, 0, 2 * pairs, weightTiles);
        for (int pair = 0; pair < pairs; ++pair) {
            const std::uint16_t* a0 = weightTiles + std::size_t(2 * pair) * std::size_t(keyChunks) * 2 * kTileValues;
            const std::uint16_t* a1 = a0 + std::size_t(keyChunks) * 2 * kTileValues;
            for (int g = 0; g < dColumns / kTileRows; g += 2) {
                const std::uint16_t* b0 = valueTilesOfHead + std::size_t(g) * std::size_t(keyChunks) * 2 * kTileValues;
                block32(a0, a1, b0, b0 + std::size_t(keyChunks) * 2 * kTileValues, keyChunks,
                        result + std::size_t(pair) * 2 * kTileRows * std::size_t(dColumns) + g * kTileRows, dColumns, false);
            }
        }
        for (int i = 0; i < count; ++i)
            std::memcpy(out + std::size_t(i0 + i) * std::size_t(state) + std::size_t(h) * std::size_t(d),
                        result + std::size_t(i) * std::size_t(dColumns), std::size_t(d) * 4);
    };
    if (pool)
        pool->run(heads * blocks, work);
    else
        for (int t = 0; t < heads * blocks; ++t)
            work(t, 0);
}

}  // namespace runtime::amx
