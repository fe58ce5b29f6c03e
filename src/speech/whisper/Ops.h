#pragma once

#include "speech/whisper/Model.h"

namespace whisper {

// The element-wise and row-wise steps shared by the encoder and the decoder.
namespace ops {

// out[t] = LayerNorm(x[t]) · weight + bias for `rows` rows of `n` values (epsilon 1e-5). With a
// pool, rows are shared out when there are many.
void layerNorm(const float* x, int rows, int n, const Norm& norm, float* out, ThreadPool* pool = nullptr);
// The exact (erf) GELU, in place; shared out over a pool for long runs.
void gelu(float* x, std::size_t n, ThreadPool* pool = nullptr);
// y = x · Wᵀ + b for `rows` rows, x with `n` = W.cols values per row; with `addToOutput`,
// y += x · Wᵀ + b (a residual connection). Given `rounding`, x is first rounded to Q8_0 blocks
// there when W is Q8_0, Q5_0 or Q5_1 (see matmulQ8Rows), as the reference engines round the
// decoder's activations: the decoder's products pass it, the encoder's and the cross-attention's
// keys and values do not.
void linear(const float* x, int rows, const Linear& l, float* y, ThreadPool* pool, bool addToOutput = false,
            Q8Rows* rounding = nullptr);
// y[i] = x · W[i]ᵀ + b[i] for `count` products of the same input (rounded once, given
// `rounding`). For a few rows (a decoder step) they are one run on the pool, shared out by pieces
// of every product, so the threads wait once for the slowest piece instead of once per product;
// otherwise one product after another.
void linears(const float* x, int rows, const Linear* const* l, float* const* y, int count, ThreadPool* pool,
             Q8Rows* rounding = nullptr);
// y = x · Wᵀ for a plain matrix W, with x rounded as `linear` rounds it given `rounding`.
void product(const float* x, int rows, const MatrixView& w, float* y, ThreadPool* pool, Q8Rows* rounding);

// Multi-head attention of `queries` query rows against `keys` key/value rows, all of width
// `state` split into `heads` heads. Rows are `state` floats apart. With `causalOffset` ≥ 0, query
// i sees keys up to causalOffset + i only. Scores are scaled by 1/√(head width).
void attention(const float* q, int queries, const float* k, const float* v, int keys, int state, int heads,
               int causalOffset, float* out, ThreadPool* pool);

// The same attention without a causal mask, over keys and values laid out for few queries and
// stored as F16: `keysByDimension` holds each head's keys transposed ([head][d][keys]) and
// `valuesByHead` each head's values together ([head][keys][d]), so a query reads both front to
// back, at half the bytes. The decoder keeps its cross-attention keys and values so, computed
// once per window: a decoder step is bound by the bytes it reads.
void attentionByHead(const float* q, int queries, const std::uint16_t* keysByDimension,
                     const std::uint16_t* valuesByHead, int keys, int state, int heads, float* out, ThreadPool* pool);
// Lays out `count` rows of `state` values for attentionByHead, rounded to F16: keys transposed
// per head, or values grouped per head (of `heads` heads).
void layOutKeysByDimension(const float* rows, int count, int state, std::uint16_t* out);
void layOutValuesByHead(const float* rows, int count, int state, int heads, std::uint16_t* out);

}  // namespace ops

}  // namespace whisper
