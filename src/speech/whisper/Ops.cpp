#include "speech/whisper/Ops.h"

#include "speech/runtime/Error.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/KernelsAmx.h"
#include "speech/runtime/ThreadPool.h"
#include "speech/whisper/Runtime.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace whisper::ops {

namespace {

// Runs fn(begin, end) over [0, count) in pieces on the pool when the work is large enough to
// pay for waking it (`perItem` is a rough cost of one item in multiply-adds).
template <class Fn>
void forRanges(std::size_t count, std::size_t perItem, ThreadPool* pool, Fn&& fn)
{
    if (!pool || pool->size() < 2 || count * perItem < (std::size_t(1) << 18)) {
        fn(std::size_t(0), count);
        return;
    }
    const int tasks = pool->size() * 4;
    const std::size_t piece = (count + std::size_t(tasks) - 1) / std::size_t(tasks);
    pool->run(tasks, [&](int task, int) {
        const std::size_t begin = std::size_t(task) * piece;
        if (begin < count)
            fn(begin, std::min(count, begin + piece));
    });
}

// Runs `tasks` attention tasks, on the pool when there is enough work: a decoder step's
// self-attention over its first few keys is cheaper on this thread than handing out; from a few
// dozen keys on (small: 43), the heads are shared out, as the other threads would otherwise wait
// for it.
template <class Fn>
void runAttentionTasks(int tasks, std::size_t multiplyAdds, ThreadPool* pool, Fn&& work)
{
    if (pool && multiplyAdds >= std::size_t(1) << 16)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

}  // namespace

void layerNorm(const float* x, int rows, int n, const Norm& norm, float* out, ThreadPool* pool)
{
    forRanges(std::size_t(rows), std::size_t(n) * 4, pool, [&](std::size_t begin, std::size_t end) {
        runtime::layerNorm(x + begin * std::size_t(n), int(end - begin), n, norm.weight.data(), norm.bias.data(),
                           out + begin * std::size_t(n));
    });
}

void gelu(float* x, std::size_t n, ThreadPool* pool)
{
    // Pieces of whole cache lines, so two threads never write the same line.
    const std::size_t lines = (n + 15) / 16;
    forRanges(lines, 64, pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t from = begin * 16;
        const std::size_t to = std::min(n, end * 16);
        whisper::gelu(x + from, int(to - from));
    });
}

namespace {

// y = x · Wᵀ + bias (+ y), on x's rounded rows where there are some and W takes them.
void multiply(const float* x, int rows, const Q8Rows* rounded, const MatrixView& w, const float* bias, float* y,
              int ldc, ThreadPool* pool, bool addToOutput)
{
    if (rounded && roundsToQ8(w.type))
        matmulQ8Rows(*rounded, w, bias, y, ldc, pool, 1.0f, addToOutput);
    else
        matmul(x, rows, w.cols, w, bias, y, ldc, pool, 1.0f, addToOutput);
}

// `rounding` when it is given and one of the `count` matrices takes rounded rows, after x's rows
// were rounded into it; otherwise null.
const Q8Rows* rounded(const float* x, int rows, const Linear* const* l, int count, Q8Rows* rounding)
{
    if (!rounding)
        return nullptr;
    for (int p = 0; p < count; ++p)
        if (roundsToQ8(l[p]->weight.type)) {
            roundRowsToQ8(x, rows, l[p]->weight.cols, l[p]->weight.cols, *rounding);
            return rounding;
        }
    return nullptr;
}

}  // namespace

void linear(const float* x, int rows, const Linear& l, float* y, ThreadPool* pool, bool addToOutput,
            Q8Rows* rounding)
{
    const Linear* const list[] = {&l};
    multiply(x, rows, rounded(x, rows, list, 1, rounding), l.weight, l.biasOrNull(), y, l.weight.rows, pool,
             addToOutput);
}

void product(const float* x, int rows, const MatrixView& w, float* y, ThreadPool* pool, Q8Rows* rounding)
{
    const bool rounds = rounding && roundsToQ8(w.type);
    if (rounds)
        roundRowsToQ8(x, rows, w.cols, w.cols, *rounding);
    multiply(x, rows, rounds ? rounding : nullptr, w, nullptr, y, w.rows, pool, false);
}

void linears(const float* x, int rows, const Linear* const* l, float* const* y, int count, ThreadPool* pool,
             Q8Rows* rounding)
{
    const Q8Rows* const r = rounded(x, rows, l, count, rounding);
    if (rows >= 4 || !pool || pool->size() < 2) {
        for (int p = 0; p < count; ++p)
            multiply(x, rows, r, l[p]->weight, l[p]->biasOrNull(), y[p], l[p]->weight.rows, pool, false);
        return;
    }
    // Pieces of output columns, a multiple of four (the block kernels' rows), about sixteen per
    // thread in all: small enough that the last one leaves the other threads little to wait for.
    constexpr int kMost = 8;
    if (count > kMost)
        throw Error("Too many products for one run.");
    int total = 0;
    for (int p = 0; p < count; ++p)
        total += l[p]->weight.rows;
    const int piece = std::max(16, (total / (pool->size() * 16) + 3) / 4 * 4);
    int firstTask[kMost + 1] = {0};  // the products' first tasks
    for (int p = 0; p < count; ++p)
        firstTask[p + 1] = firstTask[p] + (l[p]->weight.rows + piece - 1) / piece;
    pool->run(firstTask[count], [&](int task, int) {
        int p = 0;
        while (task >= firstTask[p + 1])
            ++p;
        const int j = (task - firstTask[p]) * piece;
        const MatrixView& w = l[p]->weight;
        MatrixView part = w;
        part.rows = std::min(piece, w.rows - j);
        part.data = w.row(j);
        const float* bias = l[p]->biasOrNull();
        multiply(x, rows, r, part, bias ? bias + j : nullptr, y[p] + j, w.rows, nullptr, false);
    });
}

void attention(const float* q, int queries, const float* k, const float* v, int keys, int state, int heads,
               int causalOffset, float* out, ThreadPool* pool)
{
    if (causalOffset < 0 && queries >= 32 && activeIsa() == Isa::Amx) {
        amx::attention(q, queries, k, v, keys, state, heads, out, pool);
        return;
    }
    const int d = state / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    // Queries per task: enough that packing the head's keys and values for the product kernel is
    // small against the products, few enough that the scores stay in L2.
    constexpr int kBlock = 256;
    const int blocks = (queries + kBlock - 1) / kBlock;

    // Values transposed per head ([head][d][keys]) so that scores × values is a product of rows.
    // Only worth it for many queries; a decoder step (one query) must not allocate or clear a
    // buffer the size of the whole cross-attention cache every token.
    const bool transposeValues = queries >= 4;
    thread_local std::vector<float> transposed;
    if (transposeValues)
        transposed.resize(std::size_t(heads) * std::size_t(d) * std::size_t(keys));
    // (The workers must see this thread's buffer, not their own thread_local one.)
    float* const vt = transposed.data();
    if (transposeValues) {
        const auto transpose = [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c) {
                float* dst = vt + c * std::size_t(keys);
                for (int s = 0; s < keys; ++s)
                    dst[s] = v[std::size_t(s) * std::size_t(state) + c];
            }
        };
        forRanges(std::size_t(state), std::size_t(keys), pool, transpose);
    }

    const auto work = [&](int task, int) {
        const int h = task / blocks;
        const int q0 = (task % blocks) * kBlock;
        const int nq = std::min(kBlock, queries - q0);
        thread_local std::vector<float> scores;
        scores.resize(std::size_t(nq) * std::size_t(keys));
        const MatrixView keyRows = MatrixView::f32(k + std::size_t(h) * std::size_t(d), keys, d, state);
        matmul(q + std::size_t(q0) * std::size_t(state) + std::size_t(h) * std::size_t(d), nq, state, keyRows,
               nullptr, scores.data(), keys, nullptr, scale);
        for (int i = 0; i < nq; ++i) {
            float* row = scores.data() + std::size_t(i) * std::size_t(keys);
            int visible = keys;
            if (causalOffset >= 0)
                visible = std::min(keys, causalOffset + q0 + i + 1);
            softmax(row, visible);
            std::fill(row + visible, row + keys, 0.0f);
        }
        float* o = out + std::size_t(q0) * std::size_t(state) + std::size_t(h) * std::size_t(d);
        if (transposeValues) {
            const MatrixView valueRows
                = MatrixView::f32(vt + std::size_t(h) * std::size_t(d) * std::size_t(keys), d, keys, keys);
            matmul(scores.data(), nq, keys, valueRows, nullptr, o, state, nullptr);
        } else {
            for (int i = 0; i < nq; ++i)
                weightedSum(scores.data() + std::size_t(i) * std::size_t(keys), keys,
                            v + std::size_t(h) * std::size_t(d), std::size_t(state),
                            o + std::size_t(i) * std::size_t(state), d);
        }
    };
    runAttentionTasks(heads * blocks, std::size_t(queries) * std::size_t(keys) * std::size_t(state) * 2, pool, work);
}

void attentionByHead(const float* q, int queries, const std::uint16_t* keysByDimension,
                     const std::uint16_t* valuesByHead, int keys, int state, int heads, float* out, ThreadPool* pool)
{
    const int d = state / heads;
    const float scale = 1.0f / std::sqrt(float(d));
    const std::size_t headSize = std::size_t(d) * std::size_t(keys);
    const auto work = [&](int task, int) {
        const int i = task / heads;
        const int h = task % heads;
        thread_local std::vector<float> scaled, scores;
        scaled.resize(std::size_t(d));
        scores.resize(std::size_t(keys));
        const float* query = q + std::size_t(i) * std::size_t(state) + std::size_t(h) * std::size_t(d);
        for (int c = 0; c < d; ++c)
            scaled[std::size_t(c)] = query[c] * scale;
        // Scores as a sum of the transposed key rows weighted by the query's values: every key
        // value is read once, in order, with no per-key horizontal sum.
        weightedSumHalf(scaled.data(), d, keysByDimension + std::size_t(h) * headSize, std::size_t(keys),
                        scores.data(), keys);
        softmax(scores.data(), keys);
        weightedSumHalf(scores.data(), keys, valuesByHead + std::size_t(h) * headSize, std::size_t(d),
                        out + std::size_t(i) * std::size_t(state) + std::size_t(h) * std::size_t(d), d);
    };
    runAttentionTasks(queries * heads, std::size_t(queries) * std::size_t(keys) * std::size_t(state) * 2, pool, work);
}

void layOutKeysByDimension(const float* rows, int count, int state, std::uint16_t* out)
{
    // Channel c is dimension c % d of head c / d, so [head][d][keys] is simply channel-major.
    std::vector<float> column(static_cast<std::size_t>(count));
    for (int c = 0; c < state; ++c) {
        for (int t = 0; t < count; ++t)
            column[std::size_t(t)] = rows[std::size_t(t) * std::size_t(state) + std::size_t(c)];
        floatToHalf(column.data(), out + std::size_t(c) * std::size_t(count), count);
    }
}

void layOutValuesByHead(const float* rows, int count, int state, int heads, std::uint16_t* out)
{
    const int d = state / heads;
    for (int h = 0; h < heads; ++h)
        for (int t = 0; t < count; ++t)
            floatToHalf(rows + std::size_t(t) * std::size_t(state) + std::size_t(h) * std::size_t(d),
                        out + (std::size_t(h) * std::size_t(count) + std::size_t(t)) * std::size_t(d), d);
}

}  // namespace whisper::ops
