#pragma once

#include "speech/runtime/KernelsQuantInputs.h"
#include "speech/runtime/TensorType.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace runtime {

class ThreadPool;

// Instruction-set levels of the numeric kernels. The best level the processor supports is used,
// unless TAVLO_WHISPER_ISA (scalar, avx2, avx512) asks for a lower one; tests force each level.
// AVX2 includes FMA and F16C; AVX-512 means F, BW and VL (and everything AVX2 has). AMX is
// AVX-512 with its products of many rows on the BF16 tiles (see KernelsAmx.h), where the
// processor has them and Linux grants the tile state.
enum class Isa { Scalar, Avx2, Avx512, Amx };

Isa supportedIsa();
Isa activeIsa();
// Overrides the level for this process (clamped to what the processor supports).
void setActiveIsa(Isa isa);
const char* isaName(Isa isa);

// A matrix of `rows` rows of `cols` values of `type`, rows `stride` bytes apart; used in place,
// straight from the mapped model file or from an activation buffer.
struct MatrixView {
    TensorType type = TensorType::F32;
    int rows = 0;
    int cols = 0;
    const std::uint8_t* data = nullptr;
    std::size_t stride = 0;

    static MatrixView f32(const float* data, int rows, int cols, int rowStride)
    {
        return {TensorType::F32, rows, cols, reinterpret_cast<const std::uint8_t*>(data), std::size_t(rowStride) * 4};
    }
    const std::uint8_t* row(int r) const { return data + std::size_t(r) * stride; }
};

// C[i][j] = alpha · (A row i · B row j) + bias[j], for i < M and j < B.rows, with K = B.cols;
// with `accumulate` that is added to what C holds (a residual connection in one pass). A is
// row-major with `lda` floats per row, C with `ldc`. `bias` may be null. With a pool the output
// columns are shared out among its threads.
void matmul(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
            ThreadPool* pool, float alpha = 1.0f, bool accumulate = false);

// Values rounded to Q8_0 blocks and read back, as the engines the published files were made for
// round activations before their Q8_0 products: per 32 values the largest magnitude m gives the scale d = m / 127, kept as
// F16; each value becomes round-to-even(x · (127 / m)) · F16(d). `count` a multiple of 32;
// `out` may be `in`.
void roundToQ8(const float* in, float* out, std::size_t count);

// As matmul with B a Q8_0 matrix, after rounding A's rows with roundToQ8, the way the reference
// engines multiply Q8_0 weights. At the tile level (with AMX-INT8; from four rows of A) the
// rounded values stay bytes and each block's products are summed exactly in integers, scaled by the product of the
// two blocks' scales and accumulated block after block with one FMA each; at the portable level
// they are summed in eight integer lanes per block (KernelsQuantInputs.h); elsewhere the rounded
// values go through matmul. All agree up to the order of the float additions.
void matmulQ8Inputs(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                    ThreadPool* pool, float alpha = 1.0f, bool accumulate = false);

// A few rows of activations rounded to Q8_0 blocks once (as roundToQ8 rounds them) for several
// products by block-quantised weights, as the reference engines round a decoder step's
// activations before each product by Q8_0, Q5_0 or Q5_1 weights: the blocks, each block's scale
// and its scale × the sum of its bytes as floats (with eight floats of padding), and the rounded
// values themselves.
struct Q8Rows {
    int rows = 0;
    int cols = 0;
    std::vector<scalar::Q8Block> blocks;
    std::vector<float> scales;
    std::vector<float> sums;
    std::vector<float> values;
};

// Whether matmulQ8Rows takes `type`'s weights: Q8_0, Q5_0, Q5_1.
bool roundsToQ8(TensorType type);
// Rounds M rows of K values (`lda` floats apart; K a multiple of 32) into `out`.
void roundRowsToQ8(const float* A, int M, int lda, int K, Q8Rows& out);

// As matmul of A's rounded values by B (a Q8_0, Q5_0 or Q5_1 matrix of A.cols columns). With up to
// three rows at the AVX2 level and above, each block's products are summed exactly in integers, scaled by
// the product of the two blocks' scales and accumulated with one FMA per block (Q5_1's minimums
// apart); at the portable level Q8_0 weights take the integer products of matmulQ8Inputs; the
// rest goes through matmul on the rounded values. All agree up to the order of the float
// additions, and a row's result does not depend on the rows that come with it.
void matmulQ8Rows(const Q8Rows& A, const MatrixView& B, const float* bias, float* C, int ldc, ThreadPool* pool,
                  float alpha = 1.0f, bool accumulate = false);

// Values rounded to Q8_K blocks and read back, as the reference engines round activations
// before their K-quant products: per 256 values the value of largest magnitude M (the first, on
// ties) gives the scale −127 / M; each value becomes min(127, round-to-even(scale · x)) / scale.
// `count` a multiple of 256; `out` may be `in`.
void roundToQ8K(const float* in, float* out, std::size_t count);

// As matmul with B a K-quant matrix (Q4_K, Q5_K, Q6_K), after rounding A's rows with roundToQ8K.
// At the portable level the rounded values are bytes and the products are summed in integers as
// KernelsQuantInputs.h describes (matmulQ8Inputs does the same there); elsewhere the rounded
// values go through matmul.
void matmulQ8KInputs(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                     ThreadPool* pool, float alpha = 1.0f, bool accumulate = false);

// As matmul with B an F16 matrix, after rounding A to F16, then through matmulLanes.
void matmulHalfInputs(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                      ThreadPool* pool, float alpha = 1.0f, bool accumulate = false);

// As matmul, but at the portable level, where B's rows are a multiple of 16 values long, each
// output sums its products in 16 interleaved partial sums (value i into sum i mod 16, chains of
// fused multiply-adds) added as halves of halves: the reference engines' order for products of
// many rows with float weights, where matmul's portable order is theirs for one row (or rows
// they do not tile; see dotScalar in Kernels.cpp).
void matmulLanes(const float* A, int M, int lda, const MatrixView& B, const float* bias, float* C, int ldc,
                 ThreadPool* pool, float alpha = 1.0f, bool accumulate = false);

// dot(a, b) over n floats, at the active level.
float dot(const float* a, const float* b, int n);
// x[i] = exp(x[i] − shift), returning the sum.
float expShiftSum(float* x, int n, float shift);
// y[i] += alpha · x[i]
void axpy(float alpha, const float* x, float* y, int n);
// Rounds n floats to F16 (nearest, ties to even), at the active level.
void floatToHalf(const float* in, std::uint16_t* out, int n);
// x · sigmoid(x) = x / (1 + exp(−x)) of n values in place, in the arithmetic of the reference
// engine's vector kernels whatever the level: runs of 16 values from the first take its
// polynomial exponential, the last n mod 16 the C library's expf. For the portable level's
// agreement with that engine where a row's length is not a multiple of 16.
void siluRuns(float* x, int n);
// Softmax of n values in place.
void softmax(float* x, int n);
// The exact (erf) GELU of n values in place.
void gelu(float* x, int n);
// Each of `rows` rows of n values (x, `out` may be x) normalised: the mean and the variance
// (of the deviations from that mean) each summed in double value after value and divided by n,
// scale = F32(1 / sqrt(variance + 1e-5)), then out = ((x − F32(mean)) · scale) · weight + bias in
// float. The same values at every level.
void layerNorm(const float* x, int rows, int n, const float* weight, const float* bias, float* out);
// out[i] = a[i] / (1 + exp(−max(g[i], −80))) for i < n: a times the logistic sigmoid of g, with
// the exponential expShiftSum gives at the active level. SiLU where a and g are one array, the
// GLU's gate where they differ; `out` may be `a` or `g`.
void gatedSigmoid(const float* a, const float* g, float* out, int n);
// out[c] = Σ_s p[s] · v[s · stride + c] for c < d, s < n (`stride` in floats): one query's
// attention output, reading each value row once.
void weightedSum(const float* p, int n, const float* v, std::size_t stride, float* out, int d);
// The same over F16 rows (`stride` in halves).
void weightedSumHalf(const float* p, int n, const std::uint16_t* v, std::size_t stride, float* out, int d);

}  // namespace runtime
