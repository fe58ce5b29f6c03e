#include "speech/whisper/Ops.h"

#include "speech/whisper/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace whisper::ops {

void layerNorm(const float* x, int rows, int n, const Norm& norm, float* out)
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
            o[i] = (in[i] - m) * scale * norm.weight[std::size_t(i)] + norm.bias[std::size_t(i)];
    }
}

void gelu(float* x, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
}

void softmax(float* x, int n)
{
    // Four independent maxima, so the loop is not one long chain of dependent comparisons (the
    // attention rows of a full window are 1500 long, 36 000 of them per layer for tiny).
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
    const float inv = 1.0f / expShiftSum(x, n, max);
    for (i = 0; i < n; ++i)
        x[i] *= inv;
}

void linear(const float* x, int rows, const Linear& l, float* y, ThreadPool* pool, bool addToOutput)
{
    matmul(x, rows, l.weight.cols, l.weight, l.biasOrNull(), y, l.weight.rows, pool, 1.0f, addToOutput);
}

void attention(const float* q, int queries, const float* k, const float* v, int keys, int state, int heads,
               int causalOffset, float* out, ThreadPool* pool)
{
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
        for (int s = 0; s < keys; ++s)
            for (int c = 0; c < state; ++c)
                vt[(std::size_t(c / d) * std::size_t(d) + std::size_t(c % d)) * std::size_t(keys) + std::size_t(s)]
                    = v[std::size_t(s) * std::size_t(state) + std::size_t(c)];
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
    const int tasks = heads * blocks;
    // A decoder step's attention (one query) is a few hundred thousand multiply-adds: cheaper on
    // this thread than waking another.
    const std::size_t multiplyAdds = std::size_t(queries) * std::size_t(keys) * std::size_t(state) * 2;
    if (pool && multiplyAdds >= std::size_t(1) << 20)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

void attentionByHead(const float* q, int queries, const float* keysByDimension, const float* valuesByHead, int keys,
                     int state, int heads, float* out, ThreadPool* pool)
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
        weightedSum(scaled.data(), d, keysByDimension + std::size_t(h) * headSize, std::size_t(keys), scores.data(),
                    keys);
        softmax(scores.data(), keys);
        weightedSum(scores.data(), keys, valuesByHead + std::size_t(h) * headSize, std::size_t(d),
                    out + std::size_t(i) * std::size_t(state) + std::size_t(h) * std::size_t(d), d);
    };
    const int tasks = queries * heads;
    const std::size_t multiplyAdds = std::size_t(queries) * std::size_t(keys) * std::size_t(state) * 2;
    if (pool && multiplyAdds >= std::size_t(1) << 20)
        pool->run(tasks, work);
    else
        for (int t = 0; t < tasks; ++t)
            work(t, 0);
}

void layOutKeysByDimension(const float* rows, int count, int state, int heads, float* out)
{
    const int d = state / heads;
    for (int h = 0; h < heads; ++h)
        for (int c = 0; c < d; ++c) {
            float* dst = out + (std::size_t(h) * std::size_t(d) + std::size_t(c)) * std::size_t(count);
            const float* src = rows + std::size_t(h) * std::size_t(d) + std::size_t(c);
            for (int t = 0; t < count; ++t)
                dst[t] = src[std::size_t(t) * std::size_t(state)];
        }
}

void layOutValuesByHead(const float* rows, int count, int state, int heads, float* out)
{
    const int d = state / heads;
    for (int h = 0; h < heads; ++h)
        for (int t = 0; t < count; ++t)
            std::copy_n(rows + std::size_t(t) * std::size_t(state) + std::size_t(h) * std::size_t(d), d,
                        out + (std::size_t(h) * std::size_t(count) + std::size_t(t)) * std::size_t(d));
}

}  // namespace whisper::ops
