#include "speech/parakeet/Encoder.h"

#include "speech/parakeet/InputRounding.h"

#include "speech/runtime/Error.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parakeet {

namespace {

using runtime::MatrixView;
using runtime::ThreadPool;

// Runs fn(begin, end) over [0, count) in pieces on the pool when there is enough work
// (`perItem` a rough cost of one item) to pay for waking it.
template <class Fn>
void forRanges(std::size_t count, std::size_t perItem, ThreadPool* pool, Fn&& fn)
{
    if (!pool || pool->size() < 2 || count * perItem < (std::size_t(1) << 16)) {
        fn(std::size_t(0), count);
        return;
    }
    const int tasks = int(std::min<std::size_t>(count, std::size_t(pool->size()) * 4));
    const std::size_t piece = (count + std::size_t(tasks) - 1) / std::size_t(tasks);
    pool->run(tasks, [&](int task, int) {
        const std::size_t begin = std::size_t(task) * piece;
        if (begin < count)
            fn(begin, std::min(count, begin + piece));
    });
}

// One row's layer norm as the reference engine computes it, for the portable level: the mean
// from a double sum rounded to float, then divided in float; the deviations in float, their
// squares summed in runs of 16 (each run as halves of halves) into a double, divided by n and
// rounded to float; 1 / sqrt in float; then the deviations times that, times the weight, plus the
// bias, each step rounded.
void referenceLayerNorm(const float* in, int n, const Norm& norm, float* o)
{
    double total = 0;
    for (int i = 0; i < n; ++i)
        total += double(in[i]);
    const float mean = float(total) / float(n);
    double squares = 0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        float lanes[16];
        for (int l = 0; l < 16; ++l) {
            o[i + l] = in[i + l] - mean;
            lanes[l] = o[i + l] * o[i + l];
        }
        for (int half = 8; half >= 1; half /= 2)
            for (int l = 0; l < half; ++l)
                lanes[l] += lanes[l + half];
        squares += double(lanes[0]);
    }
    for (; i < n; ++i) {
        o[i] = in[i] - mean;
        squares += double(o[i] * o[i]);
    }
    const float variance = float(squares / double(n));
    const float scale = 1.0f / std::sqrt(variance + 1e-5f);
    for (i = 0; i < n; ++i) {
        const float normalised = o[i] * scale;
        const float weighted = normalised * norm.weight[std::size_t(i)];
        o[i] = weighted + norm.bias[std::size_t(i)];
    }
}

void layerNorm(const float* x, int rows, int n, const Norm& norm, float* out, ThreadPool* pool)
{
    if (runtime::activeIsa() == runtime::Isa::Scalar) {
        forRanges(std::size_t(rows), std::size_t(n) * 4, pool, [&](std::size_t begin, std::size_t end) {
            thread_local std::vector<float> row;
            row.resize(std::size_t(n));
            for (std::size_t r = begin; r < end; ++r) {
                // (`out` may be `x`.)
                referenceLayerNorm(x + r * std::size_t(n), n, norm, row.data());
                std::copy(row.begin(), row.end(), out + r * std::size_t(n));
            }
        });
        return;
    }
    forRanges(std::size_t(rows), std::size_t(n) * 4, pool, [&](std::size_t begin, std::size_t end) {
        runtime::layerNorm(x + begin * std::size_t(n), int(end - begin), n, norm.weight.data(), norm.bias.data(),
                           out + begin * std::size_t(n));
    });
}

// x · sigmoid(x) in place.
void silu(float* x, std::size_t n, ThreadPool* pool)
{
    const std::size_t lines = (n + 15) / 16;
    forRanges(lines, 64, pool, [&](std::size_t begin, std::size_t end) {
        const std::size_t from = begin * 16, to = std::min(n, end * 16);
        runtime::gatedSigmoid(x + from, x + from, x + from, int(to - from));
    });
}

// y (rows × l.weight.rows) = alpha · (x · Wᵀ + b), or added to y with `accumulate`; x rounded
// as the weights' format asks (InputRounding.h).
void product(const float* x, int rows, const Dense& l, float* y, ThreadPool* pool, float alpha, bool accumulate,
             bool roundsInputs)
{
    const bool rounds = roundsInputs && l.roundsInputs && roundsInputsFor(l.weight.type);
    const float* bias = l.biasOrNull();
    thread_local std::vector<float> scaled;
    if (bias && alpha != 1.0f) {
        scaled.assign(l.bias.begin(), l.bias.end());
        for (float& b : scaled)
            b *= alpha;
        bias = scaled.data();
    }
    if (rounds && l.weight.type == runtime::TensorType::Q8_0) {
        runtime::matmulQ8Inputs(x, rows, l.weight.cols, l.weight, bias, y, l.weight.rows, pool, alpha, accumulate);
        return;
    }
    if (rounds && runtime::isKQuant(l.weight.type)) {
        runtime::matmulQ8KInputs(x, rows, l.weight.cols, l.weight, bias, y, l.weight.rows, pool, alpha, accumulate);
        return;
    }
    if (rounds && l.weight.type == runtime::TensorType::F16) {
        runtime::matmulHalfInputs(x, rows, l.weight.cols, l.weight, bias, y, l.weight.rows, pool, alpha, accumulate);
        return;
    }
    thread_local std::vector<float> rounded;
    if (rounds) {
        const std::size_t cols = std::size_t(l.weight.cols);
        rounded.resize(std::size_t(rows) * cols);
        float* const out = rounded.data();
        forRanges(std::size_t(rows), cols * 4, pool, [&](std::size_t begin, std::size_t end) {
            roundInputs(l.weight.type, x + begin * cols, end - begin, cols, out + begin * cols);
        });
        x = out;
    }
    runtime::matmulLanes(x, rows, l.weight.cols, l.weight, bias, y, l.weight.rows, pool, alpha, accumulate);
}

int halved(int n)
{
    return (n - 1) / 2 + 1;
}

// The subsampling's convolutions add their terms in the order the engine these files were
// published for adds them, so that for the same inputs their outputs are that engine's bit for
// bit: its products round their inputs, so a difference in the last bit here becomes whole
// rounding steps in the products that follow (see InputRounding.h). Each kernel is compiled for
// any processor, for AVX2 with FMA and for AVX-512, chosen by the runtime's kernel level; all
// compute the same values (explicit fused multiply-adds, exact F16 products).
#define PARAKEET_VARIANTS(name, params, args)                                       \
    void name params { name##Rows args; }                                          \
    [[gnu::target("avx2,fma")]] void name##Avx2 params { name##Rows args; }        \
    [[gnu::target("avx512f,avx512vl,avx2,fma")]] void name##Avx512 params { name##Rows args; }
#define PARAKEET_DISPATCH(name, ...)                                                          \
    (runtime::activeIsa() == runtime::Isa::Scalar  ? name(__VA_ARGS__)                        \
     : runtime::activeIsa() == runtime::Isa::Avx2 ? name##Avx2(__VA_ARGS__)                   \
                                                  : name##Avx512(__VA_ARGS__))

// GCC vector types of `Width` floats and doubles (kept in registers where plain arrays are not).
template <int Width>
struct Vectors;
template <>
struct Vectors<4> {
    typedef float Floats __attribute__((vector_size(16)));
    typedef double Doubles __attribute__((vector_size(32)));
};
template <>
struct Vectors<8> {
    typedef float Floats __attribute__((vector_size(32)));
    typedef double Doubles __attribute__((vector_size(64)));
};
template <>
struct Vectors<16> {
    typedef float Floats __attribute__((vector_size(64)));
};

// The first convolution (one input channel) over features laid out [band][frame], for output
// time steps [begin, end): each output's nine tap products (F16 values) are summed in double, then
// the bias is added in float.
// `Width` channels at a time, their sums kept in registers over the nine taps.
template <int Width>
[[gnu::always_inline]] inline void firstConvolutionRows(const float* features, int frames, int bands, const float* taps,
                                                        const float* bias, int channels, float* out, int begin, int end)
{
    using Floats = typename Vectors<Width>::Floats;
    using Doubles = typename Vectors<Width>::Doubles;
    const int f1 = halved(bands);
    for (int t = begin; t < end; ++t)
        for (int f = 0; f < f1; ++f) {
            float* o = out + (std::size_t(t) * std::size_t(f1) + std::size_t(f)) * std::size_t(channels);
            for (int c0 = 0; c0 < channels; c0 += Width) {
                const int n = std::min(Width, channels - c0);
                Doubles sum = {};
                for (int kt = 0; kt < 3; ++kt) {
                    const int st = 2 * t + kt - 1;
                    if (st < 0 || st >= frames)
                        continue;
                    for (int kf = 0; kf < 3; ++kf) {
                        const int sf = 2 * f + kf - 1;
                        if (sf < 0 || sf >= bands)
                            continue;
                        const float v = features[std::size_t(sf) * std::size_t(frames) + std::size_t(st)];
                        const float* w = taps + std::size_t(kt * 3 + kf) * std::size_t(channels) + std::size_t(c0);
                        Floats k = {};
                        if (n == Width)
                            std::memcpy(&k, w, sizeof k);
                        else
                            for (int c = 0; c < n; ++c)
                                k[c] = w[c];
                        sum += __builtin_convertvector(v * k, Doubles);
                    }
                }
                if (n == Width) {
                    Floats b, r = __builtin_convertvector(sum, Floats);
                    std::memcpy(&b, bias + c0, sizeof b);
                    r += b;
                    r = r > 0.0f ? r : 0.0f;
                    std::memcpy(o + c0, &r, sizeof r);
                } else {
                    for (int c = 0; c < n; ++c)
                        o[c0 + c] = std::max(float(sum[c]) + bias[c0 + c], 0.0f);
                }
            }
        }
}
void firstConvolution(const float* features, int frames, int bands, const float* taps, const float* bias, int channels,
                      float* out, int begin, int end)
{
    firstConvolutionRows<4>(features, frames, bands, taps, bias, channels, out, begin, end);
}
[[gnu::target("avx2,fma")]] void firstConvolutionAvx2(const float* features, int frames, int bands, const float* taps,
                                                      const float* bias, int channels, float* out, int begin, int end)
{
    firstConvolutionRows<4>(features, frames, bands, taps, bias, channels, out, begin, end);
}
[[gnu::target("avx512f,avx512vl,avx2,fma")]] void firstConvolutionAvx512(const float* features, int frames, int bands,
                                                                          const float* taps, const float* bias,
                                                                          int channels, float* out, int begin, int end)
{
    firstConvolutionRows<8>(features, frames, bands, taps, bias, channels, out, begin, end);
}

// A depthwise 3×3 convolution of stride 2 (padding 1) over images laid out [time][band][channel],
// output time steps [begin, end); `taps` channel-innermost: one fused multiply-add per tap from
// zero, then the bias.
[[gnu::always_inline]] inline void depthwiseRows(const float* in, int t0, int f0, int channels, const float* taps,
                                                 const float* bias, float* out, int begin, int end)
{
    const int f1 = halved(f0);
    for (int t = begin; t < end; ++t)
        for (int f = 0; f < f1; ++f) {
            float* o = out + (std::size_t(t) * std::size_t(f1) + std::size_t(f)) * std::size_t(channels);
            for (int c = 0; c < channels; ++c)
                o[c] = 0.0f;
            for (int kt = 0; kt < 3; ++kt) {
                const int st = 2 * t + kt - 1;
                if (st < 0 || st >= t0)
                    continue;
                for (int kf = 0; kf < 3; ++kf) {
                    const int sf = 2 * f + kf - 1;
                    if (sf < 0 || sf >= f0)
                        continue;
                    const float* i = in + (std::size_t(st) * std::size_t(f0) + std::size_t(sf)) * std::size_t(channels);
                    const float* w = taps + std::size_t(kt * 3 + kf) * std::size_t(channels);
                    for (int c = 0; c < channels; ++c)
                        o[c] = __builtin_fmaf(w[c], i[c], o[c]);
                }
            }
            for (int c = 0; c < channels; ++c)
                o[c] += bias[c];
        }
}
PARAKEET_VARIANTS(depthwise,
                  (const float* in, int t0, int f0, int channels, const float* taps, const float* bias, float* out,
                   int begin, int end),
                  (in, t0, f0, channels, taps, bias, out, begin, end))

void depthwiseStride2(const float* in, int t0, int f0, int channels, const std::vector<float>& kernel,
                      const std::vector<float>& bias, float* out, ThreadPool* pool)
{
    const int t1 = halved(t0), f1 = halved(f0);
    std::vector<float> taps(std::size_t(9) * std::size_t(channels));
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 9; ++k)
            taps[std::size_t(k) * std::size_t(channels) + std::size_t(c)] = kernel[std::size_t(c) * 9 + std::size_t(k)];
    forRanges(std::size_t(t1), std::size_t(f1) * std::size_t(channels) * 9, pool, [&](std::size_t begin, std::size_t end) {
        PARAKEET_DISPATCH(depthwise, in, t0, f0, channels, taps.data(), bias.data(), out, int(begin), int(end));
    });
}

// A 1 × 1 convolution with F16 inputs and kernel (`x` and `w` already rounded), ReLU after: each
// output sums its exact products in `Lanes` interleaved partial sums (input i into sum i mod
// Lanes), adds those pairwise in halves, then the bias.
// `Pixels` pixels and `Outs` outputs at a time share each kernel row's and pixel's loads.
template <int Lanes, int Pixels, int Outs>
[[gnu::always_inline]] inline void halfPointwiseBlock(const float* x, int cols, const float* w, int outs,
                                                      const float* bias, float* y, int p, int j0)
{
    using Vector = typename Vectors<Lanes>::Floats;
    Vector sums[Outs][Pixels] = {};
    for (int i = 0; i < cols; i += Lanes) {
        Vector kv[Outs];
#pragma GCC unroll 4
        for (int o = 0; o < Outs; ++o)
            std::memcpy(&kv[o], w + std::size_t(j0 + o) * std::size_t(cols) + std::size_t(i), sizeof kv[o]);
#pragma GCC unroll 4
        for (int q = 0; q < Pixels; ++q) {
            Vector xv;
            std::memcpy(&xv, x + std::size_t(p + q) * std::size_t(cols) + std::size_t(i), sizeof xv);
#pragma GCC unroll 4
            for (int o = 0; o < Outs; ++o)
                sums[o][q] += xv * kv[o];
        }
    }
#pragma GCC unroll 4
    for (int o = 0; o < Outs; ++o)
#pragma GCC unroll 4
        for (int q = 0; q < Pixels; ++q) {
            float lanes[Lanes];
            std::memcpy(lanes, &sums[o][q], sizeof lanes);
            for (int n = Lanes / 2; n >= 1; n /= 2)
                for (int l = 0; l < n; ++l)
                    lanes[l] += lanes[l + n];
            const int j = j0 + o;
            y[std::size_t(p + q) * std::size_t(outs) + std::size_t(j)] = std::max(lanes[0] + (bias ? bias[j] : 0.0f), 0.0f);
        }
}
template <int Lanes, int Pixels, int Outs>
[[gnu::always_inline]] inline void halfPointwiseOutputs(const float* x, int cols, const float* w, int outs,
                                                        const float* bias, float* y, int p)
{
    int j = 0;
    for (; j + Outs <= outs; j += Outs)
        halfPointwiseBlock<Lanes, Pixels, Outs>(x, cols, w, outs, bias, y, p, j);
    for (; j < outs; ++j)
        halfPointwiseBlock<Lanes, Pixels, 1>(x, cols, w, outs, bias, y, p, j);
}
template <int Lanes, int Outs>
[[gnu::always_inline]] inline void halfPointwiseLanes(const float* x, int cols, const float* w, int outs,
                                                      const float* bias, float* y, int begin, int end)
{
    int p = begin;
    for (; p + 4 <= end; p += 4)
        halfPointwiseOutputs<Lanes, 4, Outs>(x, cols, w, outs, bias, y, p);
    for (; p < end; ++p)
        halfPointwiseOutputs<Lanes, 1, Outs>(x, cols, w, outs, bias, y, p);
}
// `outsAtOnce` 1 keeps the portable level's loop as it was; the vector levels take several
// outputs at once (as many as their registers hold).
[[gnu::always_inline]] inline void halfPointwiseRows(const float* x, int cols, const float* w, int outs, const float* bias,
                                                     float* y, int begin, int end, int lanes, int outsAtOnce)
{
    if (lanes == 8)
        outsAtOnce == 1 ? halfPointwiseLanes<8, 1>(x, cols, w, outs, bias, y, begin, end)
                        : halfPointwiseLanes<8, 2>(x, cols, w, outs, bias, y, begin, end);
    else
        outsAtOnce == 1 ? halfPointwiseLanes<16, 1>(x, cols, w, outs, bias, y, begin, end)
                        : halfPointwiseLanes<16, 4>(x, cols, w, outs, bias, y, begin, end);
}
PARAKEET_VARIANTS(halfPointwise,
                  (const float* x, int cols, const float* w, int outs, const float* bias, float* y, int begin, int end,
                   int lanes, int outsAtOnce),
                  (x, cols, w, outs, bias, y, begin, end, lanes, outsAtOnce))

// The convolution module between its two pointwise products as the reference engine computes it,
// for the portable level: GLU as gate · (1 / (1 + exp(−value))); per channel the depthwise taps
// from zero (the engine's compiled loop takes all but the last kernel mod 4 taps as rounded
// products added in order, those with fused multiply-adds; taps outside the sequence add
// nothing), times the batch norm's scale, plus its shift; SiLU over each channel's time steps
// (runtime::siluRuns). `glu` is scratch (T × state); `out` gets T × state.
void referenceConvolution(const float* in, int T, int state, int kernel, const ConformerLayer& l, float* glu,
                          float* out, ThreadPool* pool)
{
    for (int t = 0; t < T; ++t) {
        const float* row = in + std::size_t(t) * 2 * std::size_t(state);
        for (int c = 0; c < state; ++c)
            glu[std::size_t(t) * std::size_t(state) + std::size_t(c)]
                = row[c] * (1.0f / (1.0f + std::exp(-row[state + c])));
    }
    const int pad = (kernel - 1) / 2;
    forRanges(std::size_t(state), std::size_t(T) * std::size_t(kernel), pool, [&](std::size_t begin, std::size_t end) {
        std::vector<float> channel(static_cast<std::size_t>(T));
        for (std::size_t c = begin; c < end; ++c) {
            for (int t = 0; t < T; ++t) {
                float sum = 0;
                for (int k = 0; k < kernel; ++k) {
                    const int s = t + k - pad;
                    if (s < 0 || s >= T)
                        continue;
                    const float tap = l.depthwiseTaps[std::size_t(k) * std::size_t(state) + c];
                    const float value = glu[std::size_t(s) * std::size_t(state) + c];
                    if (k < (kernel & ~3)) {
                        const float product = tap * value;
                        sum += product;
                    } else {
                        sum = __builtin_fmaf(tap, value, sum);
                    }
                }
                const float scaled = sum * l.batchNormScale[c];
                channel[std::size_t(t)] = scaled + l.depthwiseBias[c];
            }
            runtime::siluRuns(channel.data(), T);
            for (int t = 0; t < T; ++t)
                out[std::size_t(t) * std::size_t(state) + c] = channel[std::size_t(t)];
        }
    });
}

void relu(float* x, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::max(x[i], 0.0f);
}

}  // namespace

void Encoder::linear(const float* x, int rows, const Dense& l, float* y, ThreadPool* pool, float alpha,
                     bool accumulate) const
{
    product(x, rows, l, y, pool, alpha, accumulate, network_.roundsInputs);
}

void Encoder::pointwise(const float* x, int rows, const Dense& l, const std::vector<float>& halfKernel, float* y,
                        ThreadPool* pool)
{
    // The published engine's sums run 16 lanes wide (8 in its AVX2 build).
    const int lanes = runtime::activeIsa() == runtime::Isa::Avx2 ? 8 : 16;
    const int cols = l.weight.cols, outs = l.weight.rows;
    if (halfKernel.empty() || cols % lanes != 0) {
        linear(x, rows, l, y, pool);
        relu(y, std::size_t(rows) * std::size_t(outs));
        return;
    }
    halfInputs_.resize(std::size_t(rows) * std::size_t(cols));
    float* const in = halfInputs_.data();
    forRanges(std::size_t(rows), std::size_t(cols) * std::size_t(outs), pool, [&](std::size_t begin, std::size_t end) {
        roundToHalf(x + begin * std::size_t(cols), (end - begin) * std::size_t(cols), in + begin * std::size_t(cols));
        PARAKEET_DISPATCH(halfPointwise, in, cols, halfKernel.data(), outs, l.biasOrNull(), y, int(begin), int(end),
                          lanes, runtime::activeIsa() == runtime::Isa::Scalar ? 1 : 2);
    });
}

int Encoder::positions(int frames)
{
    return frames <= 0 ? 0 : halved(halved(halved(frames)));
}

void Encoder::subsample(const float* features, int frames, ThreadPool* pool)
{
    const SubsamplingWeights& s = network_.subsampling;
    const int channels = s.channels;
    const int bands = network_.shape.bands;
    const int t1 = halved(frames), f1 = halved(bands);
    const int t2 = halved(t1), f2 = halved(f1);
    const int t3 = halved(t2), f3 = halved(f2);
    const bool half = network_.roundsInputs;
    static const std::vector<float> noKernel;
    if (half) {
        halfFeatures_.resize(std::size_t(bands) * std::size_t(frames));
        roundToHalf(features, halfFeatures_.size(), halfFeatures_.data());
        features = halfFeatures_.data();
    }

    // First convolution (one input channel): each output pixel is nine taps over the channels.
    image_.resize(std::size_t(t1) * std::size_t(f1) * std::size_t(channels));
    std::vector<float> taps(std::size_t(9) * std::size_t(channels));
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < 9; ++k)
            taps[std::size_t(k) * std::size_t(channels) + std::size_t(c)] = s.conv0[std::size_t(c) * 9 + std::size_t(k)];
    if (half)
        roundToHalf(taps.data(), taps.size(), taps.data());
    forRanges(std::size_t(t1), std::size_t(f1) * std::size_t(channels) * 9, pool, [&](std::size_t begin, std::size_t end) {
        PARAKEET_DISPATCH(firstConvolution, features, frames, bands, taps.data(), s.conv0Bias.data(), channels,
                          image_.data(), int(begin), int(end));
    });

    image2_.resize(std::size_t(t2) * std::size_t(f2) * std::size_t(channels));
    depthwiseStride2(image_.data(), t1, f1, channels, s.depthwise1, s.depthwise1Bias, image2_.data(), pool);
    pointwise(image2_.data(), t2 * f2, s.pointwise1, half ? s.pointwise1Half : noKernel, image_.data(), pool);
    depthwiseStride2(image_.data(), t2, f2, channels, s.depthwise2, s.depthwise2Bias, image2_.data(), pool);
    pointwise(image2_.data(), t3 * f3, s.pointwise2, half ? s.pointwise2Half : noKernel, image_.data(), pool);

    // Each time step's channels × bands, channel-major, through the output map.
    const std::size_t width = std::size_t(channels) * std::size_t(f3);
    image2_.resize(std::size_t(t3) * width);
    for (int t = 0; t < t3; ++t)
        for (int f = 0; f < f3; ++f)
            for (int c = 0; c < channels; ++c)
                image2_[std::size_t(t) * width + std::size_t(c) * std::size_t(f3) + std::size_t(f)]
                    = image_[(std::size_t(t) * std::size_t(f3) + std::size_t(f)) * std::size_t(channels) + std::size_t(c)];
    const int state = network_.shape.state;
    x_.resize(std::size_t(t3) * std::size_t(state));
    linear(image2_.data(), t3, s.out, x_.data(), pool);
    if (network_.shape.xscaling) {
        const float scale = std::sqrt(float(state));
        for (float& v : x_)
            v *= scale;
    }
}

void Encoder::attention(const ConformerLayer& l, const float* norm, int T, ThreadPool* pool)
{
    const int state = network_.shape.state;
    const int heads = network_.shape.heads;
    const int d = state / heads;
    const std::size_t n = std::size_t(T) * std::size_t(state);
    const int relative = 2 * T - 1;
    q_.resize(n);
    k_.resize(n);
    v_.resize(n);
    linear(norm, T, l.query, q_.data(), pool);
    linear(norm, T, l.key, k_.data(), pool);
    linear(norm, T, l.value, v_.data(), pool);
    // Row r of the table is relative position T − 1 − r (from T − 1 down to −(T − 1)).
    p_.resize(std::size_t(relative) * std::size_t(state));
    linear(positionTable_.data(), relative, l.position, p_.data(), pool);

    // Values transposed per head ([head][d][T]), so that scores × values is a product of rows.
    vt_.resize(n);
    forRanges(std::size_t(state), std::size_t(T), pool, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            for (int t = 0; t < T; ++t)
                vt_[c * std::size_t(T) + std::size_t(t)] = v_[std::size_t(t) * std::size_t(state) + c];
    });

    const float scale = 1.0f / std::sqrt(float(d));
    // Queries per task. Each task's products pack the head's keys, positions and values for the
    // tiles again, so at the tile level a head of up to 512 queries is one task (blocks of 64
    // packed them four times over for 20 s of audio, a third of the attention's time); the other
    // levels keep blocks of 64, whose rows they multiply in the same order.
    const int blockQueries = runtime::activeIsa() == runtime::Isa::Amx ? 512 : 64;
    const int blocks = (T + blockQueries - 1) / blockQueries;
    attended_.resize(n);
    const auto work = [&](int task, int) {
        const int h = task / blocks;
        const int i0 = (task % blocks) * blockQueries;
        const int nq = std::min(blockQueries, T - i0);
        // The block's queries need the relative rows T − 1 − i + j for i in the block, j < T.
        const int r0 = T - 1 - (i0 + nq - 1);
        const int span = T + nq - 1;
        thread_local std::vector<float> qu, qv, scores, bd;
        qu.resize(std::size_t(nq) * std::size_t(d));
        qv.resize(qu.size());
        scores.resize(std::size_t(nq) * std::size_t(T));
        bd.resize(std::size_t(nq) * std::size_t(span));
        for (int i = 0; i < nq; ++i)
            for (int c = 0; c < d; ++c) {
                const float q = q_[std::size_t(i0 + i) * std::size_t(state) + std::size_t(h * d + c)];
                qu[std::size_t(i) * std::size_t(d) + std::size_t(c)] = q + l.biasU[std::size_t(h * d + c)];
                qv[std::size_t(i) * std::size_t(d) + std::size_t(c)] = q + l.biasV[std::size_t(h * d + c)];
            }
        runtime::matmul(qu.data(), nq, d, MatrixView::f32(k_.data() + std::size_t(h) * std::size_t(d), T, d, state),
                        nullptr, scores.data(), T, nullptr);
        runtime::matmul(qv.data(), nq, d,
                        MatrixView::f32(p_.data() + std::size_t(r0) * std::size_t(state) + std::size_t(h) * std::size_t(d),
                                        span, d, state),
                        nullptr, bd.data(), span, nullptr);
        for (int i = 0; i < nq; ++i) {
            float* row = scores.data() + std::size_t(i) * std::size_t(T);
            // Query i0 + i against key j uses relative row T − 1 − (i0 + i) + j, at span offset nq − 1 − i + j.
            const float* shifted = bd.data() + std::size_t(i) * std::size_t(span) + std::size_t(nq - 1 - i);
            // The two scores' sum, then the scale, each rounded, as the reference engine does.
            for (int j = 0; j < T; ++j)
                row[j] = (row[j] + shifted[j]) * scale;
            runtime::softmax(row, T);
        }
        // (The reference engine's order for this product depends on whether T is a multiple of 16,
        // as matmulLanes's does.)
        const std::size_t head = std::size_t(h) * std::size_t(d);
        float* const attended = attended_.data() + std::size_t(i0) * std::size_t(state) + head;
        runtime::matmulLanes(scores.data(), nq, T, MatrixView::f32(vt_.data() + head * std::size_t(T), d, T, T), nullptr,
                             attended, state, nullptr, 1.0f, false);
    };
    if (pool)
        pool->run(heads * blocks, work);
    else
        for (int t = 0; t < heads * blocks; ++t)
            work(t, 0);
    linear(attended_.data(), T, l.out, x_.data(), pool, 1.0f, true);
}

void Encoder::layer(const ConformerLayer& l, int index, int T, ThreadPool* pool, const Observer& observe)
{
    const auto observed = [&](const char* stage) {
        if (observe)
            observe(stage, index, x_);
    };
    const int state = network_.shape.state;
    const std::size_t n = std::size_t(T) * std::size_t(state);
    norm_.resize(n);

    const auto feedForward = [&](const Norm& norm, const Dense& in, const Dense& out) {
        layerNorm(x_.data(), T, state, norm, norm_.data(), pool);
        hidden_.resize(std::size_t(T) * std::size_t(in.weight.rows));
        linear(norm_.data(), T, in, hidden_.data(), pool);
        silu(hidden_.data(), hidden_.size(), pool);
        linear(hidden_.data(), T, out, x_.data(), pool, 0.5f, true);
    };

    feedForward(l.ff1Norm, l.ff1In, l.ff1Out);
    observed("feed-forward 1");

    layerNorm(x_.data(), T, state, l.attentionNorm, norm_.data(), pool);
    attention(l, norm_.data(), T, pool);
    observed("attention");

    // Convolution module: pointwise to twice the width, GLU (first half × sigmoid of the second),
    // depthwise along time with the batch norm folded in and SiLU as each row is done, pointwise
    // back into the residual.
    layerNorm(x_.data(), T, state, l.convNorm, norm_.data(), pool);
    hidden_.resize(2 * n);
    linear(norm_.data(), T, l.pointwiseIn, hidden_.data(), pool);
    q_.resize(n);
    k_.resize(n);
    if (runtime::activeIsa() == runtime::Isa::Scalar && !l.depthwiseTaps.empty()) {
        referenceConvolution(hidden_.data(), T, state, network_.shape.convKernel, l, q_.data(), k_.data(), pool);
    } else {
        forRanges(std::size_t(T), std::size_t(state) * 8, pool, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                const float* row = hidden_.data() + t * 2 * std::size_t(state);
                runtime::gatedSigmoid(row, row + state, q_.data() + t * std::size_t(state), state);
            }
        });
        const int kernel = network_.shape.convKernel;
        const int pad = (kernel - 1) / 2;
        forRanges(std::size_t(T), std::size_t(state) * std::size_t(kernel), pool, [&](std::size_t begin,
                                                                                       std::size_t end) {
            for (int t = int(begin); t < int(end); ++t) {
                float* o = k_.data() + std::size_t(t) * std::size_t(state);
                for (int c = 0; c < state; ++c)
                    o[c] = l.depthwiseBias[std::size_t(c)];
                for (int k = 0; k < kernel; ++k) {
                    const int s = t + k - pad;
                    if (s < 0 || s >= T)
                        continue;
                    const float* in = q_.data() + std::size_t(s) * std::size_t(state);
                    const float* w = l.depthwise.data() + std::size_t(k) * std::size_t(state);
                    for (int c = 0; c < state; ++c)
                        o[c] += in[c] * w[c];
                }
                runtime::gatedSigmoid(o, o, o, state);
            }
        });
    }
    linear(k_.data(), T, l.pointwiseOut, x_.data(), pool, 1.0f, true);
    observed("convolution");

    feedForward(l.ff2Norm, l.ff2In, l.ff2Out);
    observed("feed-forward 2");
    layerNorm(x_.data(), T, state, l.outNorm, x_.data(), pool);
    observed("layer");
}

std::vector<float> Encoder::run(const std::vector<float>& features, int frames, ThreadPool* pool,
                                const Observer& observe, const std::function<bool()>& cancelled)
{
    const EncoderShape& shape = network_.shape;
    if (frames <= 0 || features.size() != std::size_t(shape.bands) * std::size_t(frames))
        throw runtime::Error("The encoder got features of the wrong size.");
    subsample(features.data(), frames, pool);
    const int T = positions(frames);
    if (observe)
        observe("subsampling", -1, x_);

    // The sinusoidal table of relative positions T − 1 … −(T − 1).
    const int state = shape.state;
    positionTable_.resize(std::size_t(2 * T - 1) * std::size_t(state));
    // In float, each step rounded as the reference engine computes it (its products round their
    // inputs, so the table's last bits matter).
    const float step = -std::log(10000.0f) / float(state);
    std::vector<float> frequencies(std::size_t(state / 2));
    for (int k = 0; k < state / 2; ++k)
        frequencies[std::size_t(k)] = std::exp(float(2 * k) * step);
    for (int r = 0; r < 2 * T - 1; ++r) {
        const float position = float(T - 1 - r);
        float* row = positionTable_.data() + std::size_t(r) * std::size_t(state);
        for (int k = 0; k < state / 2; ++k) {
            const float angle = position * frequencies[std::size_t(k)];
            row[2 * k] = std::sin(angle);
            row[2 * k + 1] = std::cos(angle);
        }
    }

    for (std::size_t i = 0; i < network_.layers.size(); ++i) {
        if (cancelled && cancelled())
            return {};
        layer(network_.layers[i], int(i), T, pool, observe);
    }
    return x_;
}

}  // namespace parakeet
