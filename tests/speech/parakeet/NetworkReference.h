#pragma once

#include "speech/parakeet/InputRounding.h"
#include "speech/parakeet/Network.h"
#include "speech/runtime/TensorType.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

// A plain reference of the Parakeet network: double precision, no caches, no blocking, no
// threads, written straight from the definitions (NeMo's ConvSubsampling, RelPositionMultiHead
// Attention with rel_shift, ConformerConvolution, ConformerFeedForward, the RNN-T prediction and
// joint networks). Weights are the network's, dequantised.
class NetworkReference {
public:
    using Rows = std::vector<std::vector<double>>;

    explicit NetworkReference(const parakeet::Network& n) : n_(n) {}

    // The matrix's values, converted once per matrix.
    const std::vector<double>& weights(const runtime::MatrixView& w) const
    {
        std::vector<double>& out = converted_[w.data];
        if (out.size() != std::size_t(w.rows) * std::size_t(w.cols)) {
            out.clear();
            std::vector<float> row(static_cast<std::size_t>(w.cols));
            for (int r = 0; r < w.rows; ++r) {
                runtime::dequantizeRow(w.type, w.row(r), row.data(), row.size());
                out.insert(out.end(), row.begin(), row.end());
            }
        }
        return out;
    }

    // Inputs rounded as the weights' format asks (InputRounding.h): that rounding is part of
    // the network's definition here, applied to the exact inputs.
    Rows rounded(const Rows& x, const parakeet::Dense& l) const
    {
        if (!n_.roundsInputs || !l.roundsInputs || !parakeet::roundsInputsFor(l.weight.type))
            return x;
        Rows out = x;
        std::vector<float> row;
        for (auto& r : out) {
            row.assign(r.begin(), r.end());
            parakeet::roundInputs(l.weight.type, row.data(), 1, row.size(), row.data());
            r.assign(row.begin(), row.end());
        }
        return out;
    }

    Rows linear(const Rows& input, const parakeet::Dense& l) const
    {
        const Rows x = rounded(input, l);
        const std::vector<double>& w = weights(l.weight);
        const std::size_t in = std::size_t(l.weight.cols);
        Rows y(x.size(), std::vector<double>(std::size_t(l.weight.rows)));
        for (std::size_t t = 0; t < x.size(); ++t)
            for (std::size_t o = 0; o < y[t].size(); ++o) {
                double sum = l.bias.empty() ? 0.0 : l.bias[o];
                for (std::size_t i = 0; i < in; ++i)
                    sum += w[o * in + i] * x[t][i];
                y[t][o] = sum;
            }
        return y;
    }

    static Rows norm(Rows x, const parakeet::Norm& n)
    {
        for (auto& row : x) {
            double mean = 0, var = 0;
            for (double v : row)
                mean += v;
            mean /= double(row.size());
            for (double v : row)
                var += (v - mean) * (v - mean);
            var /= double(row.size());
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = (row[i] - mean) / std::sqrt(var + 1e-5) * n.weight[i] + n.bias[i];
        }
        return x;
    }

    static double silu(double x) { return x / (1 + std::exp(-x)); }
    static double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

    static void addScaled(Rows& a, const Rows& b, double scale)
    {
        for (std::size_t t = 0; t < a.size(); ++t)
            for (std::size_t i = 0; i < a[t].size(); ++i)
                a[t][i] += scale * b[t][i];
    }

    // A [channels][time][band] image.
    using Image = std::vector<std::vector<std::vector<double>>>;

    static Image conv3x3(const Image& in, const std::vector<float>& kernel, const std::vector<float>& bias, int outChannels,
                         bool depthwise)
    {
        const int t0 = int(in[0].size()), f0 = int(in[0][0].size());
        const int t1 = (t0 - 1) / 2 + 1, f1 = (f0 - 1) / 2 + 1;
        Image out(static_cast<std::size_t>(outChannels),
                  std::vector<std::vector<double>>(static_cast<std::size_t>(t1), std::vector<double>(static_cast<std::size_t>(f1))));
        for (int o = 0; o < outChannels; ++o)
            for (int t = 0; t < t1; ++t)
                for (int f = 0; f < f1; ++f) {
                    double sum = bias[std::size_t(o)];
                    const std::size_t source = depthwise ? std::size_t(o) : 0;
                    for (int kt = 0; kt < 3; ++kt)
                        for (int kf = 0; kf < 3; ++kf) {
                            const int st = 2 * t + kt - 1, sf = 2 * f + kf - 1;
                            if (st >= 0 && st < t0 && sf >= 0 && sf < f0)
                                sum += kernel[std::size_t(o) * 9 + std::size_t(kt * 3 + kf)] * in[source][std::size_t(st)][std::size_t(sf)];
                        }
                    out[std::size_t(o)][std::size_t(t)][std::size_t(f)] = sum;
                }
        return out;
    }

    // A 1 × 1 convolution; where `halfKernel` (the kernel's values as F16) is given and the
    // subsampling computes in F16, it replaces the kernel and the inputs are rounded to F16.
    Image pointwise(const Image& input, const parakeet::Dense& l, const std::vector<float>& halfKernel,
                    bool withRelu) const
    {
        const bool half = !halfKernel.empty() && n_.roundsInputs;
        // Each pixel's channels are one input row of the product.
        Image in = input;
        for (std::size_t t = 0; t < in[0].size(); ++t)
            for (std::size_t f = 0; f < in[0][0].size(); ++f) {
                Rows pixel(1);
                for (const auto& plane : in)
                    pixel[0].push_back(plane[t][f]);
                if (half) {
                    std::vector<float> row(pixel[0].begin(), pixel[0].end());
                    parakeet::roundToHalf(row.data(), row.size(), row.data());
                    pixel[0].assign(row.begin(), row.end());
                } else {
                    pixel = rounded(pixel, l);
                }
                for (std::size_t c = 0; c < in.size(); ++c)
                    in[c][t][f] = pixel[0][c];
            }
        const std::vector<double> halfWeights(halfKernel.begin(), halfKernel.end());
        const std::vector<double>& w = half ? halfWeights : weights(l.weight);
        const std::size_t channels = in.size();
        Image out = in;
        for (std::size_t o = 0; o < out.size(); ++o)
            for (std::size_t t = 0; t < in[0].size(); ++t)
                for (std::size_t f = 0; f < in[0][0].size(); ++f) {
                    double sum = l.bias.empty() ? 0.0 : l.bias[o];
                    for (std::size_t c = 0; c < channels; ++c)
                        sum += w[o * channels + c] * in[c][t][f];
                    out[o][t][f] = withRelu ? std::max(sum, 0.0) : sum;
                }
        return out;
    }

    Rows subsampling(const std::vector<float>& features, int frames) const
    {
        const parakeet::SubsamplingWeights& s = n_.subsampling;
        const int bands = n_.shape.bands;
        Image image(1, std::vector<std::vector<double>>(std::size_t(frames), std::vector<double>(std::size_t(bands))));
        std::vector<float> input = features;
        std::vector<float> conv0 = s.conv0;
        if (n_.roundsInputs) {
            parakeet::roundToHalf(input.data(), input.size(), input.data());
            parakeet::roundToHalf(conv0.data(), conv0.size(), conv0.data());
        }
        for (int t = 0; t < frames; ++t)
            for (int f = 0; f < bands; ++f)
                image[0][std::size_t(t)][std::size_t(f)] = input[std::size_t(f) * std::size_t(frames) + std::size_t(t)];
        Image x = conv3x3(image, conv0, s.conv0Bias, s.channels, false);
        for (auto& plane : x)
            for (auto& row : plane)
                for (double& v : row)
                    v = std::max(v, 0.0);
        x = pointwise(conv3x3(x, s.depthwise1, s.depthwise1Bias, s.channels, true), s.pointwise1, s.pointwise1Half, true);
        x = pointwise(conv3x3(x, s.depthwise2, s.depthwise2Bias, s.channels, true), s.pointwise2, s.pointwise2Half, true);
        Rows flat(x[0].size());
        for (std::size_t t = 0; t < flat.size(); ++t)
            for (std::size_t c = 0; c < x.size(); ++c)
                for (double v : x[c][t])
                    flat[t].push_back(v);
        Rows y = linear(flat, s.out);
        if (n_.shape.xscaling)
            for (auto& row : y)
                for (double& v : row)
                    v *= std::sqrt(double(n_.shape.state));
        return y;
    }

    Rows attention(const Rows& x, const parakeet::ConformerLayer& l) const
    {
        const std::size_t T = x.size(), state = std::size_t(n_.shape.state), heads = std::size_t(n_.shape.heads);
        const std::size_t d = state / heads;
        const Rows q = linear(x, l.query), k = linear(x, l.key), v = linear(x, l.value);
        // Relative positions T − 1 … −(T − 1), sinusoidal, through linear_pos.
        Rows table(2 * T - 1, std::vector<double>(state));
        for (std::size_t r = 0; r < table.size(); ++r)
            for (std::size_t i = 0; i < state / 2; ++i) {
                const double position = double(T) - 1 - double(r);
                const double frequency = std::exp(-std::log(10000.0) * double(2 * i) / double(state));
                table[r][2 * i] = std::sin(position * frequency);
                table[r][2 * i + 1] = std::cos(position * frequency);
            }
        const Rows p = linear(table, l.position);
        Rows out(T, std::vector<double>(state));
        for (std::size_t h = 0; h < heads; ++h)
            for (std::size_t i = 0; i < T; ++i) {
                std::vector<double> s(T);
                double max = -1e300;
                for (std::size_t j = 0; j < T; ++j) {
                    // Content term with bias u; position term with bias v at relative position i − j,
                    // which is row (T − 1) − (i − j) of the table: what rel_shift lines up.
                    double ac = 0, bd = 0;
                    const std::size_t r = T - 1 - i + j;
                    for (std::size_t c = 0; c < d; ++c) {
                        ac += (q[i][h * d + c] + l.biasU[h * d + c]) * k[j][h * d + c];
                        bd += (q[i][h * d + c] + l.biasV[h * d + c]) * p[r][h * d + c];
                    }
                    s[j] = (ac + bd) / std::sqrt(double(d));
                    max = std::max(max, s[j]);
                }
                double sum = 0;
                for (double& e : s)
                    sum += (e = std::exp(e - max));
                for (std::size_t j = 0; j < T; ++j)
                    for (std::size_t c = 0; c < d; ++c)
                        out[i][h * d + c] += s[j] / sum * v[j][h * d + c];
            }
        return linear(out, l.out);
    }

    Rows convolution(const Rows& x, const parakeet::ConformerLayer& l) const
    {
        const std::size_t T = x.size(), state = std::size_t(n_.shape.state);
        const int kernel = n_.shape.convKernel, pad = (kernel - 1) / 2;
        const Rows a = linear(x, l.pointwiseIn);
        Rows g(T, std::vector<double>(state)), y = g;
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t c = 0; c < state; ++c)
                g[t][c] = a[t][c] * sigmoid(a[t][state + c]);
        for (std::size_t t = 0; t < T; ++t)
            for (std::size_t c = 0; c < state; ++c) {
                double sum = l.depthwiseBias[c];
                for (int k = 0; k < kernel; ++k) {
                    const long s = long(t) + k - pad;
                    if (s >= 0 && s < long(T))
                        sum += l.depthwise[std::size_t(k) * state + c] * g[std::size_t(s)][c];
                }
                y[t][c] = silu(sum);
            }
        return linear(y, l.pointwiseOut);
    }

    Rows feedForward(const Rows& x, const parakeet::Dense& in, const parakeet::Dense& out) const
    {
        Rows h = linear(x, in);
        for (auto& row : h)
            for (double& v : row)
                v = silu(v);
        return linear(h, out);
    }

    // The subsampling's output, then each block's.
    std::vector<Rows> encoder(const std::vector<float>& features, int frames) const
    {
        Rows x = subsampling(features, frames);
        std::vector<Rows> stages{x};
        for (const parakeet::ConformerLayer& l : n_.layers) {
            addScaled(x, feedForward(norm(x, l.ff1Norm), l.ff1In, l.ff1Out), 0.5);
            addScaled(x, attention(norm(x, l.attentionNorm), l), 1.0);
            addScaled(x, convolution(norm(x, l.convNorm), l), 1.0);
            addScaled(x, feedForward(norm(x, l.ff2Norm), l.ff2In, l.ff2Out), 0.5);
            x = norm(x, l.outNorm);
            stages.push_back(x);
        }
        return stages;
    }

    // The prediction network's output after the token sequence (−1 first: the start input),
    // recomputing the LSTM from the start.
    std::vector<double> prediction(const std::vector<int>& tokens) const
    {
        const parakeet::TransducerWeights& w = n_.transducer;
        const std::size_t width = std::size_t(w.width);
        const std::vector<double>& embedding = weights(w.embedding);
        Rows h(w.lstm.size(), std::vector<double>(width)), c = h;
        for (int token : tokens) {
            std::vector<double> input(width, 0.0);
            if (token >= 0)
                input.assign(embedding.begin() + std::ptrdiff_t(std::size_t(token) * width),
                             embedding.begin() + std::ptrdiff_t(std::size_t(token + 1) * width));
            for (std::size_t layer = 0; layer < w.lstm.size(); ++layer) {
                const std::vector<double>& wi = weights(w.lstm[layer].input);
                const std::vector<double>& wh = weights(w.lstm[layer].hidden);
                std::vector<double> gates(4 * width);
                for (std::size_t g = 0; g < gates.size(); ++g) {
                    double sum = w.lstm[layer].bias[g];
                    for (std::size_t i = 0; i < width; ++i)
                        sum += wi[g * width + i] * input[i] + wh[g * width + i] * h[layer][i];
                    gates[g] = sum;
                }
                for (std::size_t i = 0; i < width; ++i) {
                    c[layer][i] = sigmoid(gates[width + i]) * c[layer][i] + sigmoid(gates[i]) * std::tanh(gates[2 * width + i]);
                    h[layer][i] = sigmoid(gates[3 * width + i]) * std::tanh(c[layer][i]);
                }
                input = h[layer];
            }
        }
        return h.back();
    }

    std::vector<double> joint(const std::vector<double>& encoderRow, const std::vector<double>& prediction) const
    {
        const parakeet::TransducerWeights& w = n_.transducer;
        const Rows e = linear(Rows{encoderRow}, w.jointEncoder), p = linear(Rows{prediction}, w.jointPredictor);
        Rows z(1, std::vector<double>(e[0].size()));
        for (std::size_t i = 0; i < z[0].size(); ++i)
            z[0][i] = std::max(e[0][i] + p[0][i], 0.0);
        return linear(z, w.jointOut)[0];
    }

private:
    const parakeet::Network& n_;
    mutable std::map<const std::uint8_t*, std::vector<double>> converted_;
};
