#include "speech/runtime/Kernels.h"

#include "speech/runtime/FmaClones.h"
#include "speech/runtime/Half.h"
#include "speech/runtime/KernelsAmx.h"
#include "speech/runtime/KernelsAvx2.h"
#include "speech/runtime/KernelsAvx512.h"
#include "speech/runtime/KernelsQ8Avx2.h"
#include "speech/runtime/KernelsQuant.h"
#include "speech/runtime/KernelsQuantInputs.h"
#include "speech/runtime/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace runtime {

namespace {

std::atomic<int> activeLevel{-1};

// The portable level adds as the engine the published Parakeet files were made for does on
// processors with AVX-512, so that its results are that engine's bit for bit (see
// KernelsQuantInputs.h): the float products of a row pair keep 64 partial sums (value i into sum
// i mod 64, each a chain of fused multiply-adds), add them as four runs of 16 ((0 + 2) + (1 + 3)),
// the 16 as halves of halves, then the last n mod 64 products one by one: rounded products, but
// the last (n mod 64) mod 4 with fused multiply-adds (that engine's compiled tail loop). The fused
// multiply-adds are correctly rounded in either clone; the FMA one is only faster. They are written
// as the compiler's builtin, which the FMA clone turns into the instruction at every optimisation
// level: std::fma is a function of its own, which the unoptimised sanitizer builds leave a call
// into the C library for every product.
TAVLO_FMA_CLONES float dotScalar(const float* a, const float* b, int n)
{
    float sums[64] = {};
    const int whole = n & ~63;
    for (int i = 0; i < whole; i += 64)
        for (int l = 0; l < 64; ++l)
            sums[l] = __builtin_fmaf(a[i + l], b[i + l], sums[l]);
    float lanes[16];
    for (int l = 0; l < 16; ++l)
        lanes[l] = (sums[l] + sums[l + 32]) + (sums[l + 16] + sums[l + 48]);
    for (int half = 8; half >= 1; half /= 2)
        for (int l = 0; l < half; ++l)
            lanes[l] += lanes[l + half];
    float total = lanes[0];
    const int rounded = whole + ((n - whole) & ~3);
    for (int i = whole; i < rounded; ++i) {
        const float product = a[i] * b[i];
        total += product;
    }
    for (int i = rounded; i < n; ++i)
        total = __builtin_fmaf(a[i], b[i], total);
    return total;
}

// The other order of that engine's float products (of many rows, where K is a multiple of 16):
// 16 partial sums (value i into sum i mod 16), each a chain of fused multiply-adds, added as
// halves of halves.
TAVLO_FMA_CLONES float dotLanesScalar(const float* a, const float* b, int n)
{
    float lanes[16] = {};
    for (int i = 0; i < n; i += 16)
        for (int l = 0; l < 16; ++l)
            lanes[l] = __builtin_fmaf(a[i + l], b[i + l], lanes[l]);
    for (int half = 8; half >= 1; half /= 2)
        for (int l = 0; l < half; ++l)
            lanes[l] += lanes[l + half];
    return lanes[0];
}

// exp(x) as that engine's vector kernels compute it (a degree-5 polynomial on the remainder
// after the nearest multiple of ln 2, scaled by the power of two), used for runs of 16 values;
// shorter tails there take the C library's expf.
TAVLO_FMA_CLONES float expPolynomial(float x)
{
    const float r = 0x1.8p23f;
    const float z = __builtin_fmaf(x, 0x1.715476p+0f, r);
    const float n = z - r;
    const float b = __builtin_fmaf(-n, 0x1.7f7d1cp-20f, __builtin_fmaf(-n, 0x1.62e4p-1f, x));
    if (std::fabs(n) > 192)
        return n <= 0 ? 0.0f : INFINITY;
    const float u = b * b;
    const float high
        = __builtin_fmaf(__builtin_fmaf(0x1.0e4020p-7f, b, 0x1.573e2ep-5f), u, __builtin_fmaf(0x1.555e66p-3f, b, 0x1.fffdb6p-2f));
    const float j = __builtin_fmaf(high, u, __builtin_fmaf(0x1.ffffecp-1f, b, 1.0f));
    return std::ldexp(j, int(n));
}

void tile4x3Scalar(const float* a, int lda, const float* const* b, int k, float* c)
{
    for (int r = 0; r < 4; ++r)
        for (int j = 0; j < 3; ++j)
            c[r * 3 + j] = dotScalar(a + std::size_t(r) * std::size_t(lda), b[j], k);
}

void axpyScalar(float alpha, const float* x, float* y, int n)
{
    for (int i = 0; i < n; ++i)
        y[i] += alpha * x[i];
}

void weightedSumScalar(const float* p, int n, const float* v, std::size_t stride, float* out, int d)
{
    std::fill(out, out + d, 0.0f);
    for (int s = 0; s < n; ++s)
        if (p[s] != 0.0f)
            axpyScalar(p[s], v + std::size_t(s) * stride, out, d);
}

// x[i] = exp(x[i] − shift) and their sum in double: runs of 16 by expPolynomial, each run's
// values added as halves of halves before joining the sum, the tail by expf one by one.
double expShiftSumWide(float* x, int n, float shift)
{
    double sum = 0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        float lanes[16];
        for (int l = 0; l < 16; ++l)
            lanes[l] = x[i + l] = expPolynomial(x[i + l] - shift);
        for (int half = 8; half >= 1; half /= 2)
            for (int l = 0; l < half; ++l)
                lanes[l] += lanes[l + half];
        sum += double(lanes[0]);
    }
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - shift);
        sum += double(x[i]);
    }
    return sum;
}

float expShiftSumScalar(float* x, int n, float shift)
{
    return float(expShiftSumWide(x, n, shift));
}

void weightedSumHalfScalar(const float* p, int n, const std::uint16_t* v, std::size_t stride, float* out, int d)
{
    std::fill(out, out + d, 0.0f);
    for (int s = 0; s < n; ++s) {
        const std::uint16_t* row = v + std::size_t(s) * stride;
        for (int c = 0; c < d; ++c)
            out[c] += p[s] * halfToFloat(row[c]);
    }
}

void floatToHalfScalar(const float* in, std::uint16_t* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = runtime::floatToHalf(in[i]);
}

void softmaxScalar(float* x, int n)
{
    // Four independent maxima, so the loop is not one long chain of dependent comparisons.
    float m0 = -INFINITY, m1 = -INFINITY, m2 = -INFINITY, m3 = -INFINITY;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        m0 = std::max(m0, x[i]);
        m1 = std::max(m1, x[i + 1]);
        m2 = std::max(m2, x[i + 2]);
        m3 = std::max(m3, x[i + 3]);
    }
    for (; i < n; ++i)
        m0 = std::max(m0, x[i]);
    const float max = std::max(std::max(m0, m1), std::max(m2, m3));
    const float inv = float(1.0 / expShiftSumWide(x, n, max));
    for (i = 0; i < n; ++i)
        x[i] *= inv;
}

void roundToQ8Scalar(const float* in, float* out, std::size_t count)
{
    for (std::size_t b = 0; b + 32 <= count; b += 32) {
        float largest = 0;
        for (std::size_t i = b; i < b + 32; ++i)
            largest = std::max(largest, std::fabs(in[i]));
        const float inverse = largest != 0 ? 127.0f / largest : 0.0f;
        const float step = halfToFloat(runtime::floatToHalf(largest / 127.0f));
        for (std::size_t i = b; i < b + 32; ++i)
            out[i] = step * ((in[i] * inverse + 12582912.0f) - 12582912.0f);  // + 1.5 · 2²³: to nearest even
    }
}

void layerNormScalar(const float* x, int rows, int n, const float* weight, const float* bias, float* out)
{
    for (int r = 0; r < rows; ++r) {
        const float* in = x + std::size_t(r) * std::size_t(n);
        float* o = out + std::size_t(r) * std::size_t(n);
        double mean = 0;
        for (int i = 0; i < n; ++i)
            mean += in[i];
        mean /= n;
        double var = 0;
        for (int i = 0; i < n; ++i)
            var += (in[i] - mean) * (in[i] - mean);
        var /= n;
        const float scale = float(1.0 / std::sqrt(var + 1e-5));
        const float m = float(mean);
        for (int i = 0; i < n; ++i)
            o[i] = (in[i] - m) * scale * weight[i] + bias[i];
    }
}

// The exponentials through expShiftSumScalar over the whole call, then the quotients: the
// portable level's values depend on where its runs of 16 fall.
void gatedSigmoidScalar(const float* a, const float* g, float* out, int n)
{
    thread_local std::vector<float> e;
    e.resize(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
        e[std::size_t(i)] = -std::max(g[i], -80.0f);  // exp(80) is still finite
    expShiftSumScalar(e.data(), n, 0.0f);
    for (int i = 0; i < n; ++i)
        out[i] = a[i] / (1.0f + e[std::size_t(i)]);
}

void geluScalar(float* x, int n)
{
    for (int i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
}

// The kernels of one level. `dotHalf` and `halfToFloat` are null where F16 rows go through the
// portable conversion.
struct Functions {
    float (*dot)(const float*, const float*, int);
    float (*dotHalf)(const float*, const std::uint16_t*, int);
    // a · a block row, by type: Q5_0, Q5_1, Q8_0, Q4_K, Q5_K, Q6_K (see blockDotIndex).
    float (*dotBlocks[6])(const float*, const std::uint8_t*, int);
    // a · kBlockRows block rows at once, by the same index; null where rows go one at a time.
    void (*dotBlockRows[6])(const float*, const std::uint8_t*, std::size_t, int, float*);
    void (*halfToFloat)(const std::uint16_t*, float*, int);
    void (*floatToHalf)(const float*, std::uint16_t*, int);
    void (*tile)(const float*, int, const float* const*, int, float*);
    int tileStep;  // the tile kernel takes K in multiples of this
    float (*expShiftSum)(float*, int, float);
    void (*axpy)(float, const float*, float*, int);
    void (*weightedSum)(const float*, int, const float*, std::size_t, float*, int);
    void (*weightedSumHalf)(const float*, int, const std::uint16_t*, std::size_t, float*, int);
    void (*dequantizeBlocks)(int, const std::uint8_t*, float*, int);
    void (*softmax)(float*, int);
    void (*gelu)(float*, int);
    void (*gatedSigmoid)(const float*, const float*, float*, int);
    void (*roundToQ8)(const float*, float*, std::size_t);
    void (*layerNorm)(const float*, int, int, const float*, const float*, float*);
    // The register-tiled kernel on packed B panels `kernelColumns` wide, `kernelRows` rows of A
    // at a time; null where products use `tile`.
    void (*kernel)(const float*, int, const float*, int, float*, int, int, int, bool, float, const float*);
    int kernelRows;
    int kernelColumns;
};

// Where `type`'s product is in Functions::dotBlocks, or -1 for the plain types.
int blockDotIndex(TensorType type)
{
    switch (type) {
    case TensorType::Q5_0: return 0;
    case TensorType::Q5_1: return 1;
    case TensorType::Q8_0: return 2;
    case TensorType::Q4_K: return 3;
    case TensorType::Q5_K: return 4;
    case TensorType::Q6_K: return 5;
    case TensorType::F32:
    case TensorType::F16: return -1;
    }
    return -1;
}

const Functions& functions(Isa isa)
{
    // The portable level expands block rows to floats and multiplies them as float rows.
    static const Functions scalarLevel{dotScalar,         nullptr,     {},
                                       {},
                                       nullptr,           floatToHalfScalar, tile4x3Scalar, 1,
                                       expShiftSumScalar, axpyScalar,  weightedSumScalar, weightedSumHalfScalar, nullptr,
                                       softmaxScalar,     geluScalar,  gatedSigmoidScalar, roundToQ8Scalar, layerNormScalar, nullptr,    0,             0};
    static const Functions avx2Level{avx2::dot,         avx2::dotHalf, {avx2::dotQ5_0, avx2::dotQ5_1, avx2::dotQ8, avx2::dotQ4_K, avx2::dotQ5_K, avx2::dotQ6_K},
                                     {avx2::dotQ5_0Rows, avx2::dotQ5_1Rows, avx2::dotQ8Rows},
                                     avx2::halfToFloat, avx2::floatToHalf, avx2::tile4x3, 8,
                                     avx2::expShiftSum, avx2::axpy,    avx2::weightedSum, avx2::weightedSumHalf, avx2::dequantizeBlocks,
                                     avx2::softmax,     avx2::gelu,    avx2::gatedSigmoid, avx2::roundToQ8, avx2::layerNorm, avx2::kernel6x16,  6,             16};
    static const Functions avx512Level{avx512::dot,       avx512::dotHalf, {avx512::dotQ5_0, avx512::dotQ5_1, avx512::dotQ8, avx512::dotQ4_K, avx512::dotQ5_K, avx512::dotQ6_K},
                                       {avx512::dotQ5_0Rows, avx512::dotQ5_1Rows, avx512::dotQ8Rows},
                                       avx512::halfToFloat, avx2::floatToHalf, avx512::tile4x3, 16,
                                       avx2::expShiftSum, avx2::axpy,      avx512::weightedSum, avx512::weightedSumHalf, avx2::dequantizeBlocks,
                                       avx2::softmax,     avx2::gelu,      avx512::gatedSigmoid, avx2::roundToQ8, avx512::layerNorm, avx512::kernel12x32, 12,              32};
    // The tile level runs everything but its products of many rows with the AVX-512 kernels.
    return isa >= Isa::Avx512 ? avx512Level : isa == Isa::Avx2 ? avx2Level : scalarLevel;
}

// Converts row `r` of `m` to floats in `out`, or returns the row itself when it already is one.
const float* rowAsFloat(const MatrixView& m, int r, float* out, const Functions& f)
{
    const std::uint8_t* p = m.row(r);
    if (m.type == TensorType::F32)
        return reinterpret_cast<const float*>(p);
    if (m.type == TensorType::F16 && f.halfToFloat)
        f.halfToFloat(reinterpret_cast<const std::uint16_t*>(p), out, m.cols);
    else if (m.type != TensorType::F16 && f.dequantizeBlocks)
        f.dequantizeBlocks(int(m.type), p, out, m.cols);
    else
        dequantizeRow(m.type, p, out, std::size_t(m.cols));
    return out;
}

// Multiply-adds below which a one-token product runs on the calling thread alone. Such products
// are bound by reading their weights; a 384 × 384 F16 matrix (tiny's attention) already reads
// faster on two cores, now that the pool's workers catch back-to-back runs without a wake-up.
constexpr std::size_t kParallelWork = std::size_t(1) << 17;

std::vector<float>& scratch(std::size_t n)
{
    thread_local std::vector<float> buffer;
    if (buffer.size() < n)
        buffer.resize(n);
    return buffer;
}

// B rows per piece of a product of few rows: about sixteen pieces per thread, a multiple of the
// block kernels' rows. With four, the thread that drew the last piece of a product kept the others
// waiting for up to an eighth of it (a decoder step makes a hundred products one after another).
int smallChunk(int N, int threads)
{
    return std::max(16, ((N + threads * 16 - 1) / (threads * 16) + kBlockRows - 1) / kBlockRows * kBlockRows);
}

// Few rows of A (the decoder's single token): one pass over B's rows, each read once.
void matmulSmall(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                 ThreadPool* pool, float alpha, bool accumulate, const Functions& f)
{
    const int N = B.rows;
    const int K = B.cols;
    const int threads = pool ? pool->size() : 1;
    const int chunk = smallChunk(N, threads);
    const int tasks = (N + chunk - 1) / chunk;
    // Block rows are read in place at the vector levels: expanding each to floats first cost as much
    // as the product. (The portable level expands them, to multiply as the reference engines do.)
    const int blockIndex = blockDotIndex(B.type);
    const auto blockDot = blockIndex >= 0 ? f.dotBlocks[blockIndex] : nullptr;
    const auto blockRows = blockIndex >= 0 ? f.dotBlockRows[blockIndex] : nullptr;
    auto work = [&](int task, int) {
        float* buffer = scratch(std::size_t(K)).data();
        const int end = std::min(N, (task + 1) * chunk);
        int j = task * chunk;
        if (blockRows)
            for (; j + kBlockRows <= end; j += kBlockRows)
                for (int i = 0; i < M; ++i) {
                    float sums[kBlockRows];
                    blockRows(A + std::size_t(i) * std::size_t(lda), B.row(j), B.stride, K, sums);
                    for (int r = 0; r < kBlockRows; ++r) {
                        float& out = C[std::size_t(i) * std::size_t(ldc) + std::size_t(j + r)];
                        out = alpha * sums[r] + (bias ? bias[j + r] : 0.0f) + (accumulate ? out : 0.0f);
                    }
                }
        for (; j < end; ++j) {
            const float b = bias ? bias[j] : 0.0f;
            const auto store = [&](int i, float sum) {
                float& out = C[std::size_t(i) * std::size_t(ldc) + std::size_t(j)];
                out = alpha * sum + b + (accumulate ? out : 0.0f);
            };
            if (f.dotHalf && B.type == TensorType::F16) {
                const auto* row = reinterpret_cast<const std::uint16_t*>(B.row(j));
                for (int i = 0; i < M; ++i)
                    store(i, f.dotHalf(A + std::size_t(i) * std::size_t(lda), row, K));
                continue;
            }
            if (blockDot) {
                for (int i = 0; i < M; ++i)
                    store(i, blockDot(A + std::size_t(i) * std::size_t(lda), B.row(j), K));
                continue;
            }
            const float* row = rowAsFloat(B, j, buffer, f);
            for (int i = 0; i < M; ++i)
                store(i, f.dot(A + std::size_t(i) * std::size_t(lda), row, K));
        }
    };
    if (pool && tasks > 1 && std::size_t(N) * std::size_t(K) * std::size_t(M) >= kParallelWork)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

// Many rows of A, at a level with a register-tiled kernel. Each task owns a block of up to 64
// output columns: it converts and packs those B rows once (panels as wide as the kernel,
// value-major), then runs the kernel (6 or 12 rows × 16 or 32 columns) over K in slices that keep
// a panel slice in L1 and a block of A rows in L2. No horizontal sums and no K remainder: every
// FMA does useful work. Scaling, bias and the sum into C happen as the kernel stores its block.
void matmulPacked(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                  ThreadPool* pool, float alpha, bool accumulate, const Functions& f)
{
    constexpr int kColumns = 64;   // output columns per task
    constexpr int kRowBlock = 96;  // A rows per pass: up to 96 KB of A per slice (a multiple of 6 and 12)
    const int width = f.kernelColumns;
    const int slice = 4096 / width;  // K values per pass: a 16 KB panel slice
    const int N = B.rows;
    const int K = B.cols;
    const int tasks = (N + kColumns - 1) / kColumns;
    const auto kernel = f.kernel;
    const int step = f.kernelRows;

    auto work = [&](int task, int) {
        const int j0 = task * kColumns;
        const int nb = std::min(kColumns, N - j0);
        const int panels = (nb + width - 1) / width;
        // [panel][K][width] packed values, then the converted rows of one panel for non-F32 weights.
        float* packed = scratch(std::size_t(panels + 1) * std::size_t(width) * std::size_t(K)).data();
        float* rowBuffer = packed + std::size_t(panels) * std::size_t(width) * std::size_t(K);
        for (int p = 0; p < panels; ++p) {
            const int count = std::min(width, nb - p * width);
            float* const panel = packed + std::size_t(p) * std::size_t(width) * std::size_t(K);
            // Both levels with a tiled kernel have AVX2 for the transposition.
            if (B.type == TensorType::Q8_0) {
                const std::uint8_t* blockRows[32];
                for (int j = 0; j < count; ++j)
                    blockRows[j] = B.row(j0 + p * width + j);
                avx2::packPanelQ8(blockRows, count, K, width, panel);
                continue;
            }
            const float* rows[32];
            for (int j = 0; j < count; ++j)
                rows[j] = rowAsFloat(B, j0 + p * width + j, rowBuffer + std::size_t(j) * std::size_t(K), f);
            avx2::packPanel(rows, count, K, width, panel);
        }
        for (int k0 = 0; k0 < K; k0 += slice) {
            const int kc = std::min(slice, K - k0);
            for (int i0 = 0; i0 < M; i0 += kRowBlock) {
                const int iEnd = std::min(M, i0 + kRowBlock);
                for (int p = 0; p < panels; ++p) {
                    const float* panel = packed + (std::size_t(p) * std::size_t(K) + std::size_t(k0)) * std::size_t(width);
                    const int column = j0 + p * width;
                    const int cols = std::min(width, nb - p * width);
                    const float* panelBias = bias && k0 == 0 ? bias + column : nullptr;
                    for (int i = i0; i < iEnd; i += step)
                        kernel(A + std::size_t(i) * std::size_t(lda) + std::size_t(k0), lda, panel, kc,
                               C + std::size_t(i) * std::size_t(ldc) + std::size_t(column), ldc,
                               std::min(step, iEnd - i), cols, accumulate || k0 > 0, alpha, panelBias);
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

// Rows of A (`lda` floats apart) through `round(in, out, cols)` into `out` (`cols` floats apart),
// shared out among the pool's threads when there are enough of them.
template <class Round>
void roundRows(const float* A, int M, int lda, std::size_t cols, float* out, ThreadPool* pool, Round round)
{
    const int tasks = pool && std::size_t(M) * cols >= (std::size_t(1) << 16) ? std::min(M, pool->size() * 4) : 1;
    const auto work = [&](int task, int) {
        for (int i = M * task / tasks; i < M * (task + 1) / tasks; ++i)
            round(A + std::size_t(i) * std::size_t(lda), out + std::size_t(i) * cols, cols);
    };
    if (tasks > 1)
        pool->run(tasks, work);
    else
        work(0, 0);
}

// The portable level's products, one output at a time: C[i][j] = alpha · value(i) + bias[j] (plus the
// old C[i][j] when accumulating), where `column(j)` readies B's row j once and returns `value` for
// it. Output columns go 16 at a time to the pool's threads when the product is large enough.
template <class Column>
void productByColumns(int M, int N, int K, const float* bias, float* C, int ldc, ThreadPool* pool, float alpha,
                      bool accumulate, Column column)
{
    constexpr int kColumns = 16;
    const int tasks = (N + kColumns - 1) / kColumns;
    auto work = [&](int task, int) {
        for (int j = task * kColumns; j < std::min(N, (task + 1) * kColumns); ++j) {
            const auto value = column(j);
            const float b = bias ? bias[j] : 0.0f;
            for (int i = 0; i < M; ++i) {
                float& out = C[std::size_t(i) * std::size_t(ldc) + std::size_t(j)];
                out = alpha * value(i) + b + (accumulate ? out : 0.0f);
            }
        }
    };
    if (pool && tasks > 1 && std::size_t(M) * std::size_t(N) * std::size_t(K) >= kParallelWork)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

// The portable level's products on quantised inputs: `rows` holds M rows of B.cols / perBlock
// blocks each, and every output is `dot(B row, the row's blocks, K)`.
template <class Block, class Dot>
void productOnBlocks(const Block* rows, int M, int perBlock, const MatrixView& B, const float* bias, float* C, int ldc,
                     ThreadPool* pool, float alpha, bool accumulate, Dot dot)
{
    const int K = B.cols;
    const std::size_t blocks = std::size_t(K / perBlock);
    productByColumns(M, B.rows, K, bias, C, ldc, pool, alpha, accumulate, [&](int j) {
        return [&, weights = B.row(j)](int i) { return dot(weights, rows + std::size_t(i) * blocks, K); };
    });
}

// The same after quantising A's rows once into blocks (`Block`, `perBlock` values each).
template <class Block, class Quantize, class Dot>
void matmulQuantisedInputs(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                           ThreadPool* pool, float alpha, bool accumulate, int perBlock, Quantize quantize, Dot dot)
{
    const int K = B.cols;
    const std::size_t blocks = std::size_t(K / perBlock);
    thread_local std::vector<Block> quantised;
    quantised.resize(std::size_t(M) * blocks);
    for (int i = 0; i < M; ++i)
        quantize(A + std::size_t(i) * std::size_t(lda), quantised.data() + std::size_t(i) * blocks, K);
    productOnBlocks(quantised.data(), M, perBlock, B, bias, C, ldc, pool, alpha, accumulate, dot);
}

// Rows of A from which the AVX2 level multiplies rounded inputs in integers (KernelsQ8Avx2.h);
// fewer go through matmul's one-token path, which reads each weight block once without packing
// it. Measured on a 1024 × 1024 Q8_0 matrix (processor time, best of 7): at 3 rows the one-token
// path took 0.11–0.23 ms and the integer product 0.14–0.32 ms; from 4 rows the integer product
// is as fast as the float panels or faster (8 rows: 0.19 against 0.41 ms, 64 rows: 1.3–1.4
// against 1.7–1.8 ms).
constexpr int kIntegerRows = 4;

// A's rows through `round(in, out, cols)` into scratch rows, which `product` (matmul or
// matmulLanes) then multiplies by B.
template <class Round, class Product>
void matmulRounded(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                   ThreadPool* pool, float alpha, bool accumulate, Round round, Product product)
{
    const std::size_t cols = std::size_t(B.cols);
    thread_local std::vector<float> rounded;
    rounded.resize(std::size_t(M) * cols);
    roundRows(A, M, lda, cols, rounded.data(), pool, round);
    product(rounded.data(), M, int(cols), B, bias, C, ldc, pool, alpha, accumulate);
}

}  // namespace

Isa supportedIsa()
{
    static const Isa level = [] {
        __builtin_cpu_init();
#if defined(__clang__)
        // clang (the fuzzing build) cannot ask for F16C; the processors with AVX2 and FMA have it.
        const bool f16c = true;
#else
        const bool f16c = __builtin_cpu_supports("f16c");
#endif
        const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c;
        if (avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
            && __builtin_cpu_supports("avx512vl"))
            return amx::available() ? Isa::Amx : Isa::Avx512;
        if (avx2)
            return Isa::Avx2;
        return Isa::Scalar;
    }();
    return level;
}

Isa activeIsa()
{
    int level = activeLevel.load(std::memory_order_relaxed);
    if (level < 0) {
        Isa isa = supportedIsa();
        if (const char* wanted = std::getenv("TAVLO_WHISPER_ISA")) {
            const std::string name(wanted);
            if (name == "scalar")
                isa = Isa::Scalar;
            else if (name == "avx2")
                isa = std::min(isa, Isa::Avx2);
            else if (name == "avx512")
                isa = std::min(isa, Isa::Avx512);
        }
        level = int(isa);
        activeLevel.store(level, std::memory_order_relaxed);
    }
    return Isa(level);
}

void setActiveIsa(Isa isa)
{
    activeLevel.store(int(std::min(isa, supportedIsa())), std::memory_order_relaxed);
}

const char* isaName(Isa isa)
{
    return isa == Isa::Amx ? "amx" : isa == Isa::Avx512 ? "avx512" : isa == Isa::Avx2 ? "avx2" : "scalar";
}

float dot(const float* a, const float* b, int n)
{
    return functions(activeIsa()).dot(a, b, n);
}

float expShiftSum(float* x, int n, float shift)
{
    return functions(activeIsa()).expShiftSum(x, n, shift);
}

void axpy(float alpha, const float* x, float* y, int n)
{
    functions(activeIsa()).axpy(alpha, x, y, n);
}

void weightedSum(const float* p, int n, const float* v, std::size_t stride, float* out, int d)
{
    functions(activeIsa()).weightedSum(p, n, v, stride, out, d);
}

void weightedSumHalf(const float* p, int n, const std::uint16_t* v, std::size_t stride, float* out, int d)
{
    functions(activeIsa()).weightedSumHalf(p, n, v, stride, out, d);
}

void floatToHalf(const float* in, std::uint16_t* out, int n)
{
    functions(activeIsa()).floatToHalf(in, out, n);
}

void softmax(float* x, int n)
{
    functions(activeIsa()).softmax(x, n);
}

void gelu(float* x, int n)
{
    functions(activeIsa()).gelu(x, n);
}

void gatedSigmoid(const float* a, const float* g, float* out, int n)
{
    functions(activeIsa()).gatedSigmoid(a, g, out, n);
}

void roundToQ8(const float* in, float* out, std::size_t count)
{
    functions(activeIsa()).roundToQ8(in, out, count);
}

void layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out)
{
    functions(activeIsa()).layerNorm(x, rows, n, weight, bias, out);
}

void siluRuns(float* x, int n)
{
    const int whole = n & ~15;
    int i = 0;
    for (; i < whole; ++i)
        x[i] = x[i] / (1.0f + expPolynomial(0.0f - x[i]));
    for (; i < n; ++i)
        x[i] = x[i] / (1.0f + std::exp(-x[i]));
}

void roundToQ8K(const float* in, float* out, std::size_t count)
{
    for (std::size_t b = 0; b + 256 <= count; b += 256) {
        float largest = 0, signedLargest = 0;
        for (std::size_t i = b; i < b + 256; ++i)
            if (std::fabs(in[i]) > largest) {
                largest = std::fabs(in[i]);
                signedLargest = in[i];
            }
        if (largest == 0) {
            std::fill(out + b, out + b + 256, 0.0f);
            continue;
        }
        const float scale = -127.0f / signedLargest;
        const float d = 1.0f / scale;
        for (std::size_t i = b; i < b + 256; ++i)
            out[i] = d * std::min(127.0f, (scale * in[i] + 12582912.0f) - 12582912.0f);
    }
}

void matmulQ8KInputs(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                     ThreadPool* pool, float alpha, bool accumulate)
{
    if (M <= 0 || B.rows <= 0)
        return;
    if (activeIsa() == Isa::Scalar) {
        const TensorType type = B.type;
        matmulQuantisedInputs<scalar::Q8KBlock>(
            A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, 256,
            [](const float* in, scalar::Q8KBlock* out, int n) { scalar::quantizeQ8K(in, out, n); },
            [type](const std::uint8_t* w, const scalar::Q8KBlock* x, int n) { return scalar::dotKQ8K(type, w, x, n); });
        return;
    }
    if (activeIsa() == Isa::Avx2 && M >= kIntegerRows) {
        avx2::matmulQ8KInteger(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate);
        return;
    }
    matmulRounded(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, roundToQ8K, matmul);
}

void matmulHalfInputs(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                      ThreadPool* pool, float alpha, bool accumulate)
{
    if (M <= 0 || B.rows <= 0)
        return;
    const auto toHalf = [](const float* in, float* out, std::size_t n) {
        thread_local std::vector<std::uint16_t> halves;
        halves.resize(n);
        floatToHalf(in, halves.data(), int(n));
        dequantizeRow(TensorType::F16, reinterpret_cast<const std::uint8_t*>(halves.data()), out, n);
    };
    matmulRounded(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, toHalf, matmulLanes);
}

void matmulLanes(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                 ThreadPool* pool, float alpha, bool accumulate)
{
    const Isa isa = activeIsa();
    const int N = B.rows, K = B.cols;
    if (isa != Isa::Scalar || K % 16 != 0) {
        matmul(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate);
        return;
    }
    if (M <= 0 || N <= 0)
        return;
    const Functions& f = functions(isa);
    productByColumns(M, N, K, bias, C, ldc, pool, alpha, accumulate, [&](int j) {
        const float* row = rowAsFloat(B, j, scratch(std::size_t(K)).data(), f);
        return [&, row](int i) { return dotLanesScalar(A + std::size_t(i) * std::size_t(lda), row, K); };
    });
}

void matmulQ8Inputs(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                    ThreadPool* pool, float alpha, bool accumulate)
{
    if (M <= 0 || B.rows <= 0)
        return;
    if (activeIsa() == Isa::Scalar && B.type == TensorType::Q8_0) {
        matmulQuantisedInputs<scalar::Q8Block>(
            A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, 32,
            [](const float* in, scalar::Q8Block* out, int n) { scalar::quantizeQ8(in, out, n); },
            scalar::dotQ8Q8);
        return;
    }
    // From four rows (fewer go row by row, as a decoder step must): even a single, mostly padded
    // tile of 16 rows reads the weights as bytes once, where the rounded values through matmul
    // cost two to three times the processor time for the 7 to 31 rows of a Parakeet pass over
    // under 2.5 s of audio.
    if (activeIsa() == Isa::Amx && M >= 4 && B.type == TensorType::Q8_0 && amx::integerAvailable()) {
        amx::matmulQ8(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate);
        return;
    }
    if (activeIsa() == Isa::Avx2 && M >= kIntegerRows && B.type == TensorType::Q8_0) {
        avx2::matmulQ8Integer(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate);
        return;
    }
    matmulRounded(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, roundToQ8, matmul);
}

bool roundsToQ8(TensorType type)
{
    return type == TensorType::Q8_0 || type == TensorType::Q5_0 || type == TensorType::Q5_1;
}

void roundRowsToQ8(const float* A, int M, int lda, int K, Q8Rows& out)
{
    const std::size_t blocks = std::size_t(K / 32);
    out.rows = M;
    out.cols = K;
    out.blocks.resize(std::size_t(M) * blocks);
    out.scales.assign(std::size_t(M) * blocks + 8, 0.0f);
    out.sums.assign(out.scales.size(), 0.0f);
    out.values.resize(std::size_t(M) * std::size_t(K));
    const bool vector = activeIsa() >= Isa::Avx2;
    for (int i = 0; i < M; ++i) {
        scalar::Q8Block* rowBlocks = out.blocks.data() + std::size_t(i) * blocks;
        const float* in = A + std::size_t(i) * std::size_t(lda);
        if (vector)
            avx2::quantizeQ8(in, rowBlocks, K);
        else
            scalar::quantizeQ8(in, rowBlocks, K);
        for (std::size_t b = 0; b < blocks; ++b) {
            const scalar::Q8Block& block = rowBlocks[b];
            const float scale = halfToFloat(block.d);
            int sum = 0;
            float* values = out.values.data() + std::size_t(i) * std::size_t(K) + 32 * b;
            for (int k = 0; k < 32; ++k) {
                sum += block.q[k];
                values[k] = scale * float(block.q[k]);
            }
            out.scales[std::size_t(i) * blocks + b] = scale;
            out.sums[std::size_t(i) * blocks + b] = scale * float(sum);
        }
    }
}

void matmulQ8Rows(const Q8Rows& A, const MatrixView& B, const float* bias, float* C, int ldc, ThreadPool* pool,
                  float alpha, bool accumulate)
{
    const int M = A.rows, N = B.rows, K = A.cols;
    if (M <= 0 || N <= 0)
        return;
    const Isa isa = activeIsa();
    const std::size_t blocks = std::size_t(K / 32);
    // The AVX2 integer kernels at the AVX-512 levels as well: on rounded inputs they are faster
    // than those levels' float products of one row (a small Q5_1 decoder step 23.6 → 20 ms of one
    // thread), which widen every weight to a float.
    if (isa >= Isa::Avx2 && M <= 3) {
        RoundedInputs in;
        in.tokens = M;
        for (int i = 0; i < M; ++i) {
            in.blocks[i] = A.blocks.data() + std::size_t(i) * blocks;
            in.scales[i] = A.scales.data() + std::size_t(i) * blocks;
            in.sums[i] = A.sums.data() + std::size_t(i) * blocks;
        }
        const int threads = pool ? pool->size() : 1;
        const int chunk = smallChunk(N, threads);
        const int tasks = (N + chunk - 1) / chunk;
        const auto work = [&](int task, int) {
            const int j0 = task * chunk;
            const int rows = std::min(N, j0 + chunk) - j0;
            float* sums = scratch(std::size_t(M) * std::size_t(rows)).data();
            avx2::roundedDots(B.type, in, B.row(j0), B.stride, K, rows, sums);
            for (int i = 0; i < M; ++i)
                for (int j = 0; j < rows; ++j) {
                    float& out = C[std::size_t(i) * std::size_t(ldc) + std::size_t(j0 + j)];
                    out = alpha * sums[std::size_t(i) * std::size_t(rows) + std::size_t(j)] + (bias ? bias[j0 + j] : 0.0f)
                          + (accumulate ? out : 0.0f);
                }
        };
        if (pool && tasks > 1 && std::size_t(N) * std::size_t(K) * std::size_t(M) >= kParallelWork)
            pool->run(tasks, work);
        else
            for (int t = 0; t < tasks; ++t)
                work(t, 0);
        return;
    }
    if (isa == Isa::Scalar && B.type == TensorType::Q8_0) {
        productOnBlocks(A.blocks.data(), M, 32, B, bias, C, ldc, pool, alpha, accumulate, scalar::dotQ8Q8);
        return;
    }
    matmul(A.values.data(), M, K, B, bias, C, ldc, pool, alpha, accumulate);
}

void matmul(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
            ThreadPool* pool, float alpha, bool accumulate)
{
    const Isa isa = activeIsa();
    const Functions& f = functions(isa);
    if (M <= 0 || B.rows <= 0)
        return;
    // Tiles are 16 rows high: with fewer than two of them most of each product would be padding.
    if (isa == Isa::Amx && M >= 32) {
        amx::matmul(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate);
        return;
    }
    if (M < 4) {
        matmulSmall(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, f);
        return;
    }
    if (f.kernel) {
        matmulPacked(A, M, lda, B, bias, C, ldc, pool, alpha, accumulate, f);
        return;
    }
    const int N = B.rows;
    const int K = B.cols;
    const int K8 = K - K % f.tileStep;  // the tile kernel's part; the rest is added in scalar
    const int threads = pool ? pool->size() : 1;
    // Panels of B rows, converted to floats once and then used against every row of A.
    int panel = std::min(48, std::max(3, N / (threads * 2)));
    panel -= panel % 3;
    panel = std::max(panel, 3);
    const int tasks = (N + panel - 1) / panel;
    const auto tile = f.tile;
    const auto dotK = f.dot;

    auto work = [&](int task, int) {
        const int j0 = task * panel;
        const int nb = std::min(panel, N - j0);
        float* buffer = scratch(std::size_t(nb) * std::size_t(K)).data();
        const float* rows[48];
        for (int j = 0; j < nb; ++j)
            rows[j] = rowAsFloat(B, j0 + j, buffer + std::size_t(j) * std::size_t(K), f);
        const auto store = [&](int i, int j, float v) {
            float& out = C[std::size_t(i) * std::size_t(ldc) + std::size_t(j0 + j)];
            out = alpha * v + (bias ? bias[j0 + j] : 0.0f) + (accumulate ? out : 0.0f);
        };
        const auto full = [&](const float* a, const float* b) {
            float v = K8 == K ? 0.0f : dotScalar(a + K8, b + K8, K - K8);
            return v;
        };
        int i = 0;
        for (; i + 4 <= M; i += 4) {
            const float* a = A + std::size_t(i) * std::size_t(lda);
            int j = 0;
            float c[12];
            for (; j + 3 <= nb; j += 3) {
                tile(a, lda, rows + j, K8, c);
                for (int r = 0; r < 4; ++r)
                    for (int q = 0; q < 3; ++q)
                        store(i + r, j + q, c[r * 3 + q] + full(a + std::size_t(r) * std::size_t(lda), rows[j + q]));
            }
            for (; j < nb; ++j)
                for (int r = 0; r < 4; ++r)
                    store(i + r, j, dotK(a + std::size_t(r) * std::size_t(lda), rows[j], K));
        }
        for (; i < M; ++i)
            for (int j = 0; j < nb; ++j)
                store(i, j, dotK(A + std::size_t(i) * std::size_t(lda), rows[j], K));
    };
    if (pool && tasks > 1)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

}  // namespace runtime
