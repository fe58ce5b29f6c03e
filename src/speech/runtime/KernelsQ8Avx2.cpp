#include "speech/runtime/KernelsQ8Avx2.h"

#include "speech/runtime/Avx2Sum.h"
#include "speech/runtime/Avx2Transpose.h"
#include "speech/runtime/KQuantBlocks.h"
#include "speech/runtime/KernelsQuant.h"
#include "speech/runtime/KernelsQuantInputs.h"
#include "speech/runtime/ThreadPool.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace runtime::avx2 {

namespace {

constexpr int kWidth = 16;       // weight rows of a panel: the output columns of one kernel call
constexpr int kTaskColumns = 64;  // output columns of a task: four panels
constexpr int kRows = 4;         // input rows of one kernel call
constexpr int kRowBlock = 96;    // input rows per pass over a slice of the panels (a multiple of kRows)
constexpr int kSliceBytes = 16 * 1024;  // about this much of a panel per pass: it stays in L1

// How a weight type's blocks become integer products. A unit is one block of the weights (Q8_0:
// 32 values; K-quants: a super-block of 256) and holds `pairs` pairs of 16-bit products, then
// `tail` pairs with a scale of their own (the Q4_K and Q5_K minimums), or none.
//
// In a packed panel a unit is: for each pair p, the 16 rows' pairs (value 2p, 2p + 1) as 32-bit
// lanes, rows 0–7 then 8–15; the same for the tail's pairs; then the 16 rows' scales as floats
// (and the 16 tail scales). An input row is, per unit, its pairs as 32-bit words (the tail's
// pairs after the values' ones), with the unit's scale in an array beside.
struct Layout {
    int values;  // weight values per unit
    std::size_t blockBytes;  // bytes of a unit in the weights' rows
    int pairs;
    int tail;
    int scaleSets() const { return tail ? 2 : 1; }
    int words() const { return pairs + tail; }  // 32-bit words of an input row's unit
    std::size_t unitBytes() const { return std::size_t(words()) * kWidth * 4 + std::size_t(scaleSets()) * kWidth * 4; }
};

constexpr Layout kQ8Layout{32, 34, 16, 0};
constexpr Layout kQ6Layout{256, kq::kQ6KBytes, 128, 0};
constexpr Layout kQ5Layout{256, kq::kQ5KBytes, 128, 4};
constexpr Layout kQ4Layout{256, kq::kQ4KBytes, 128, 4};

// ---- the inputs ------------------------------------------------------------------------------------

// 16 32-bit integers (two registers) to 16 16-bit ones in order.
inline __m256i narrow(__m256i low, __m256i high)
{
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xd8);
}

// A row rounded to Q8_0 blocks as roundToQ8 rounds it (by quantizeQ8), widened.
void quantizeRowQ8(const float* in, int count, std::int16_t* values, float* scales)
{
    thread_local std::vector<scalar::Q8Block> blocks;
    blocks.resize(std::size_t(count / 32));
    avx2::quantizeQ8(in, blocks.data(), count);
    for (std::size_t b = 0; b < blocks.size(); ++b, values += 32) {
        scales[b] = _cvtsh_ss(blocks[b].d);
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[b].q));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), _mm256_cvtepi8_epi16(_mm256_castsi256_si128(bytes)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + 16), _mm256_cvtepi8_epi16(_mm256_extracti128_si256(bytes, 1)));
    }
}

// A row rounded to Q8_K super-blocks as roundToQ8K rounds it: the value of largest magnitude M
// (the first, on ties) gives the scale −127 / M; values min(127, round-to-even(scale · x)), read
// back with 1 / scale. With `sums`, each super-block's 256 values are followed by the sums of its
// eight sub-blocks of 32 (the Q4_K and Q5_K minimums' inputs).
void quantizeRowQ8K(const float* in, int count, bool sums, std::int16_t* values, float* scales)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    for (int b = 0; b < count / 256; ++b, in += 256) {
        __m256 largest = _mm256_setzero_ps();
        for (int i = 0; i < 256; i += 8)
            largest = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(in + i), magnitude), largest);
        const float top = max8(largest);
        std::int16_t* const out = values;
        values += 256 + (sums ? 8 : 0);
        if (!(top > 0)) {
            std::memset(out, 0, sizeof(std::int16_t) * std::size_t(256 + (sums ? 8 : 0)));
            scales[b] = 0.0f;
            continue;
        }
        int first = 0;
        while (std::fabs(in[first]) != top)
            ++first;
        const float scale = -127.0f / in[first];
        const __m256 by = _mm256_set1_ps(scale);
        const __m256i most = _mm256_set1_epi32(127);
        for (int i = 0; i < 256; i += 16) {
            const __m256i q0 = _mm256_min_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + i), by)), most);
            const __m256i q1 = _mm256_min_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(in + i + 8), by)), most);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), narrow(q0, q1));
        }
        if (sums)
            for (int s = 0; s < 8; ++s) {
                int sum = 0;
                for (int i = 0; i < 32; ++i)
                    sum += out[32 * s + i];
                out[256 + s] = std::int16_t(sum);
            }
        scales[b] = 1.0f / scale;
    }
}

// ---- the panels ------------------------------------------------------------------------------------

// Eight rows' runs of eight pairs (`rows[c]`, 32-bit lanes: pair p in lane p) into a unit's pairs
// `first` … `first` + 7 for panel rows `half` · 8 … + 7.
inline void storePairs(__m256i* rows, std::int32_t* unit, int first, int half)
{
    transpose8(rows);
    for (int p = 0; p < 8; ++p)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(unit + (first + p) * kWidth + half * 8), rows[p]);
}

// An F16 value through F16C (the portable conversion branches on every value).
float halfAt(const std::uint8_t* p)
{
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return _cvtsh_ss(h);
}

// Units [u0, u1) of up to 16 Q8_0 rows into `dst` (missing rows are zero).
void packQ8(const std::uint8_t* const* rows, int count, int u0, int u1, std::uint8_t* dst)
{
    // Missing rows read a block of zeros. Each run of 16 values is loaded on its own, so that the
    // eight rows being transposed and the transposition's temporaries fit the 16 registers.
    static const std::uint8_t zeros[34] = {};
    const std::uint8_t* blocks[kWidth];
    for (int row = 0; row < kWidth; ++row)
        blocks[row] = row < count ? rows[row] + std::size_t(u0) * 34 : zeros;
    for (int u = u0; u < u1; ++u, dst += kQ8Layout.unitBytes()) {
        auto* unit = reinterpret_cast<std::int32_t*>(dst);
        auto* scales = reinterpret_cast<float*>(unit + kQ8Layout.words() * kWidth);
        alignas(16) std::uint16_t halves[kWidth];
        for (int row = 0; row < kWidth; ++row)
            std::memcpy(&halves[row], blocks[row], 2);
        for (int half = 0; half < 2; ++half)
            for (int run = 0; run < 2; ++run) {
                __m256i values[8];
                for (int c = 0; c < 8; ++c)
                    values[c] = _mm256_cvtepi8_epi16(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[half * 8 + c] + 2 + 16 * run)));
                storePairs(values, unit, 8 * run, half);
            }
        _mm256_storeu_ps(scales, _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(halves))));
        _mm256_storeu_ps(scales + 8, _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(halves + 8))));
        for (int row = 0; row < kWidth; ++row)
            blocks[row] += row < count ? 34 : 0;
    }
}

// One K-quant super-block as 16-bit weights: its values times their sub-block's scale (Q6_K: less
// its offset of 32 first), then for Q4_K and Q5_K the eight minimums; its scales d (and −dmin).
void widenK(TensorType type, const std::uint8_t* block, std::int16_t* out, float& d, float& dmin)
{
    alignas(32) std::uint8_t q[256];
    if (type == TensorType::Q6_K) {
        kq::decodeQ6(block, q);
        const auto* scales = reinterpret_cast<const std::int8_t*>(block + 192);
        d = halfAt(block + 208);
        dmin = 0.0f;
        const __m256i offset = _mm256_set1_epi16(32);
        for (int s = 0; s < 16; ++s) {
            const __m256i v = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 16 * s))), offset);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * s), _mm256_mullo_epi16(v, _mm256_set1_epi16(scales[s])));
        }
        return;
    }
    int scales[8], mins[8];
    kq::decodeQ45(type == TensorType::Q5_K, block, q, scales, mins);
    d = halfAt(block);
    dmin = -halfAt(block + 2);
    for (int s = 0; s < 8; ++s) {
        const __m256i by = _mm256_set1_epi16(std::int16_t(scales[s]));
        for (int h = 0; h < 2; ++h) {
            const __m256i v = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(q + 32 * s + 16 * h)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * s + 16 * h), _mm256_mullo_epi16(v, by));
        }
        out[256 + s] = std::int16_t(mins[s]);
    }
}

// Units [u0, u1) of up to 16 K-quant rows into `dst` (missing rows are zero).
void packK(TensorType type, const Layout& layout, const std::uint8_t* const* rows, int count,
           int u0, int u1, std::uint8_t* dst)
{
    alignas(32) std::int16_t wide[kWidth][256 + 16] = {};
    for (int u = u0; u < u1; ++u, dst += layout.unitBytes()) {
        auto* unit = reinterpret_cast<std::int32_t*>(dst);
        auto* scales = reinterpret_cast<float*>(unit + layout.words() * kWidth);
        for (int row = 0; row < kWidth; ++row) {
            if (row < count) {
                float d, dmin;
                widenK(type, rows[row] + std::size_t(u) * layout.blockBytes, wide[row], d, dmin);
                scales[row] = d;
                if (layout.tail)
                    scales[kWidth + row] = dmin;
            } else {
                std::memset(wide[row], 0, sizeof wide[row]);
                scales[row] = 0.0f;
                if (layout.tail)
                    scales[kWidth + row] = 0.0f;
            }
        }
        // Eight pairs (16 values) of eight rows at a time; the tail's four pairs in the last run.
        for (int half = 0; half < 2; ++half)
            for (int first = 0; first < layout.words(); first += 8) {
                __m256i run[8];
                for (int c = 0; c < 8; ++c)
                    run[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(wide[half * 8 + c] + 2 * first));
                transpose8(run);
                const int pairs = std::min(8, layout.words() - first);
                for (int p = 0; p < pairs; ++p)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(unit + (first + p) * kWidth + half * 8), run[p]);
            }
    }
}

// ---- the kernel ------------------------------------------------------------------------------------

// sums[0 … 15] += F32(low, high) · (weight scales · input scale).
[[gnu::always_inline]] inline void scaleInto(__m256i low, __m256i high, const float* weightScales, float inputScale, float* sums)
{
    const __m256 by = _mm256_set1_ps(inputScale);
    const __m256 s0 = _mm256_mul_ps(_mm256_loadu_ps(weightScales), by);
    const __m256 s1 = _mm256_mul_ps(_mm256_loadu_ps(weightScales + 8), by);
    _mm256_storeu_ps(sums, _mm256_fmadd_ps(_mm256_cvtepi32_ps(low), s0, _mm256_loadu_ps(sums)));
    _mm256_storeu_ps(sums + 8, _mm256_fmadd_ps(_mm256_cvtepi32_ps(high), s1, _mm256_loadu_ps(sums + 8)));
}

// Four input rows × one panel over `units` units: x[r] the rows' words at the first unit,
// xs[r] their scales, sums[r] their 16 running float sums. Written out register by register (as
// kernel6x16 is): with arrays g++ keeps the accumulators in memory.
template <int Pairs, int Tail>
void kernel4x16(const std::int32_t* const* x, const float* const* xs, int units, const std::uint8_t* panel,
                float* const* sums)
{
    constexpr int kWords = Pairs + Tail;
    constexpr std::size_t kUnitBytes = std::size_t(kWords) * kWidth * 4 + std::size_t(Tail ? 2 : 1) * kWidth * 4;
    const std::int32_t *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    for (int u = 0; u < units; ++u, panel += kUnitBytes, x0 += kWords, x1 += kWords, x2 += kWords, x3 += kWords) {
        const auto* w = reinterpret_cast<const __m256i*>(panel);
        const auto* ws = reinterpret_cast<const float*>(panel + std::size_t(kWords) * kWidth * 4);
        const auto run = [&](int from, int to, const float* scales, const float* const* inputScale) {
            __m256i c00 = _mm256_setzero_si256(), c01 = _mm256_setzero_si256();
            __m256i c10 = _mm256_setzero_si256(), c11 = _mm256_setzero_si256();
            __m256i c20 = _mm256_setzero_si256(), c21 = _mm256_setzero_si256();
            __m256i c30 = _mm256_setzero_si256(), c31 = _mm256_setzero_si256();
#pragma GCC unroll 4
            for (int p = from; p < to; ++p) {
                const __m256i w0 = _mm256_load_si256(w + 2 * p);
                const __m256i w1 = _mm256_load_si256(w + 2 * p + 1);
                __m256i b = _mm256_set1_epi32(x0[p]);
                c00 = _mm256_add_epi32(c00, _mm256_madd_epi16(b, w0));
                c01 = _mm256_add_epi32(c01, _mm256_madd_epi16(b, w1));
                b = _mm256_set1_epi32(x1[p]);
                c10 = _mm256_add_epi32(c10, _mm256_madd_epi16(b, w0));
                c11 = _mm256_add_epi32(c11, _mm256_madd_epi16(b, w1));
                b = _mm256_set1_epi32(x2[p]);
                c20 = _mm256_add_epi32(c20, _mm256_madd_epi16(b, w0));
                c21 = _mm256_add_epi32(c21, _mm256_madd_epi16(b, w1));
                b = _mm256_set1_epi32(x3[p]);
                c30 = _mm256_add_epi32(c30, _mm256_madd_epi16(b, w0));
                c31 = _mm256_add_epi32(c31, _mm256_madd_epi16(b, w1));
            }
            scaleInto(c00, c01, scales, inputScale[0][u], sums[0]);
            scaleInto(c10, c11, scales, inputScale[1][u], sums[1]);
            scaleInto(c20, c21, scales, inputScale[2][u], sums[2]);
            scaleInto(c30, c31, scales, inputScale[3][u], sums[3]);
        };
        run(0, Pairs, ws, xs);
        if constexpr (Tail > 0)
            run(Pairs, kWords, ws + kWidth, xs);
    }
}

// ---- the product -----------------------------------------------------------------------------------

using Kernel = void (*)(const std::int32_t* const*, const float* const*, int, const std::uint8_t*, float* const*);

// C = alpha · A · Bᵀ + bias (+ C) with A's rows quantised by `quantize(row, values, scales)` into
// `layout.words()` words and one scale per unit, and each task's panels packed by
// `pack(rows, count, u0, u1, dst)`.
template <class Quantize, class Pack>
void product(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc, ThreadPool* pool,
             float alpha, bool accumulate, const Layout& layout, Kernel kernel, Quantize quantize, Pack pack)
{
    const int N = B.rows;
    const int units = B.cols / layout.values;
    if (M <= 0 || N <= 0 || units <= 0)
        return;
    const std::size_t rowWords = std::size_t(units) * std::size_t(layout.words());

    // The inputs, quantised once and shared by every task (the workers read this thread's buffers).
    thread_local std::vector<std::int32_t> wordStorage;
    thread_local std::vector<float> scaleStorage;
    wordStorage.resize(std::size_t(M) * rowWords);
    scaleStorage.resize(std::size_t(M) * std::size_t(units));
    std::int32_t* const words = wordStorage.data();
    float* const inputScales = scaleStorage.data();
    {
        const int tasks = pool && std::size_t(M) * std::size_t(B.cols) >= (std::size_t(1) << 16) ? std::min(M, pool->size() * 4) : 1;
        const auto work = [&](int task, int) {
            for (int i = M * task / tasks; i < M * (task + 1) / tasks; ++i)
                quantize(A + std::size_t(i) * std::size_t(lda), reinterpret_cast<std::int16_t*>(words + std::size_t(i) * rowWords),
                         inputScales + std::size_t(i) * std::size_t(units));
        };
        if (tasks > 1)
            pool->run(tasks, work);
        else
            work(0, 0);
    }

    const std::size_t unitBytes = layout.unitBytes();
    const int slice = std::max(1, int(kSliceBytes / unitBytes));  // units per pass
    const int tasks = (N + kTaskColumns - 1) / kTaskColumns;
    const int threads = pool && tasks > 1 ? pool->size() : 1;
    const auto work = [&](int task, int) {
        const int j0 = task * kTaskColumns;
        const int nb = std::min(kTaskColumns, N - j0);
        const int panels = (nb + kWidth - 1) / kWidth;
        struct alignas(64) Line {
            std::uint8_t bytes[64];
        };
        thread_local std::vector<Line> panelStorage;
        thread_local std::vector<float> sumStorage;
        const std::size_t panelBytes = std::size_t(units) * unitBytes;
        panelStorage.resize((std::size_t(panels) * panelBytes + 63) / 64);
        sumStorage.assign(std::size_t(M + kRows) * kTaskColumns, 0.0f);
        auto* const packed = reinterpret_cast<std::uint8_t*>(panelStorage.data());
        // The weights stream from memory once per product: ask for the rows of the task this
        // thread will likely take next now (tasks go out in order, one per thread at a time; into
        // L2, and so into the shared L3 should another thread take it), so that they arrive while
        // this task computes instead of stalling its packing.
        const int ahead = j0 + threads * kTaskColumns;
        if (ahead < N) {
            const std::size_t bytes = std::size_t(units) * layout.blockBytes;
            for (int r = ahead; r < std::min(N, ahead + kTaskColumns); ++r) {
                const char* row = reinterpret_cast<const char*>(B.row(r));
                for (std::size_t b = 0; b < bytes; b += 64)
                    _mm_prefetch(row + b, _MM_HINT_T1);
            }
        }
        float* const sums = sumStorage.data();
        for (int p = 0; p < panels; ++p) {
            const std::uint8_t* rows[kWidth];
            const int count = std::min(kWidth, nb - p * kWidth);
            for (int j = 0; j < count; ++j)
                rows[j] = B.row(j0 + p * kWidth + j);
            pack(rows, count, 0, units, packed + std::size_t(p) * panelBytes);
        }
        for (int u0 = 0; u0 < units; u0 += slice) {
            const int un = std::min(slice, units - u0);
            for (int i0 = 0; i0 < M; i0 += kRowBlock) {
                const int iEnd = std::min(M, i0 + kRowBlock);
                for (int p = 0; p < panels; ++p) {
                    const std::uint8_t* panel = packed + std::size_t(p) * panelBytes + std::size_t(u0) * unitBytes;
                    for (int i = i0; i < iEnd; i += kRows) {
                        // Rows past M repeat the last one; their sums go to the spare rows at the end.
                        const std::int32_t* x[kRows];
                        const float* xs[kRows];
                        float* s[kRows];
                        for (int r = 0; r < kRows; ++r) {
                            const int row = std::min(i + r, M - 1);
                            x[r] = words + std::size_t(row) * rowWords + std::size_t(u0) * std::size_t(layout.words());
                            xs[r] = inputScales + std::size_t(row) * std::size_t(units) + std::size_t(u0);
                            const int target = i + r < M ? i + r : M + r;
                            s[r] = sums + std::size_t(target) * kTaskColumns + std::size_t(p) * kWidth;
                        }
                        kernel(x, xs, un, panel, s);
                    }
                }
            }
        }
        const __m256 scaleBy = _mm256_set1_ps(alpha);
        for (int i = 0; i < M; ++i) {
            const float* s = sums + std::size_t(i) * kTaskColumns;
            float* out = C + std::size_t(i) * std::size_t(ldc) + std::size_t(j0);
            int j = 0;
            for (; j + 8 <= nb; j += 8) {
                __m256 v = _mm256_mul_ps(scaleBy, _mm256_loadu_ps(s + j));
                if (bias)
                    v = _mm256_add_ps(v, _mm256_loadu_ps(bias + j0 + j));
                if (accumulate)
                    v = _mm256_add_ps(v, _mm256_loadu_ps(out + j));
                _mm256_storeu_ps(out + j, v);
            }
            for (; j < nb; ++j)
                out[j] = alpha * s[j] + (bias ? bias[j0 + j] : 0.0f) + (accumulate ? out[j] : 0.0f);
        }
    };
    if (pool && tasks > 1)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

}  // namespace

void matmulQ8Integer(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                     ThreadPool* pool, float alpha, bool accumulate)
{
    product(
        A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, kQ8Layout, kernel4x16<16, 0>,
        [K = B.cols](const float* in, std::int16_t* values, float* scales) { quantizeRowQ8(in, K, values, scales); },
        [](const std::uint8_t* const* rows, int count, int u0, int u1, std::uint8_t* dst) { packQ8(rows, count, u0, u1, dst); });
}

void matmulQ8KInteger(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                      ThreadPool* pool, float alpha, bool accumulate)
{
    const TensorType type = B.type;
    const bool q6 = type == TensorType::Q6_K;
    const Layout& layout = q6 ? kQ6Layout : type == TensorType::Q5_K ? kQ5Layout : kQ4Layout;
    product(
        A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, layout, q6 ? kernel4x16<128, 0> : kernel4x16<128, 4>,
        [K = B.cols, q6](const float* in, std::int16_t* values, float* scales) { quantizeRowQ8K(in, K, !q6, values, scales); },
        [&](const std::uint8_t* const* rows, int count, int u0, int u1, std::uint8_t* dst) {
            packK(type, layout, rows, count, u0, u1, dst);
        });
}

}  // namespace runtime::avx2
