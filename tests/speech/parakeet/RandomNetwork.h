#pragma once

#include "speech/parakeet/Network.h"
#include "speech/runtime/TensorType.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

// A small Parakeet network with random weights held in memory, its matrices stored in `type`:
// for checking the encoder and decoder against the plain reference at every weight type and
// kernel level without a model file. Widths are multiples of 256 so that the 256-value blocks
// of the K-quants fit.
class RandomNetwork {
public:
    RandomNetwork(runtime::TensorType type, std::uint32_t seed) : type_(type), random_(seed)
    {
        using namespace parakeet;
        const int state = 256, channels = 32, bands = 128, width = 256, joint = 256, vocabulary = 60;
        network.shape = {bands, state, 4, 9, true};
        SubsamplingWeights& s = network.subsampling;
        s.channels = channels;
        s.conv0 = values(9 * channels, 0.3f);
        s.conv0Bias = values(channels, 0.1f);
        s.depthwise1 = values(9 * channels, 0.3f);
        s.depthwise1Bias = values(channels, 0.1f);
        s.depthwise2 = values(9 * channels, 0.3f);
        s.depthwise2Bias = values(channels, 0.1f);
        // The 1 × 1 convolutions stay F16 in the published files whatever the other matrices are.
        s.pointwise1 = linear(channels, channels, true, runtime::TensorType::F16);
        s.pointwise2 = linear(channels, channels, true, runtime::TensorType::F16);
        // Their values as the binding hands them to the F16 products of the subsampling.
        s.pointwise1Half = values(s.pointwise1.weight);
        s.pointwise2Half = values(s.pointwise2.weight);
        s.out = linear(state, channels * bands / 8, true);
        for (int i = 0; i < 2; ++i) {
            ConformerLayer l;
            l.ff1Norm = norm(state);
            l.ff1In = linear(4 * state, state, false);
            l.ff1Out = linear(state, 4 * state, false);
            l.attentionNorm = norm(state);
            l.query = linear(state, state, false);
            l.key = linear(state, state, false);
            l.value = linear(state, state, false);
            l.out = linear(state, state, false);
            l.position = linear(state, state, false);
            l.biasU = values(state, 0.2f);
            l.biasV = values(state, 0.2f);
            l.convNorm = norm(state);
            // The reference engine widens these to F32 on processors: their inputs stay exact.
            l.pointwiseIn = linear(2 * state, state, false, runtime::TensorType::F16);
            l.pointwiseIn.roundsInputs = false;
            l.depthwise = values(9 * state, 0.3f);
            l.depthwiseBias = values(state, 0.1f);
            l.pointwiseOut = linear(state, state, false, runtime::TensorType::F16);
            l.pointwiseOut.roundsInputs = false;
            l.ff2Norm = norm(state);
            l.ff2In = linear(4 * state, state, false);
            l.ff2Out = linear(state, 4 * state, false);
            l.outNorm = norm(state);
            network.layers.push_back(std::move(l));
        }
        TransducerWeights& w = network.transducer;
        w.width = width;
        w.vocabulary = vocabulary;
        w.jointWidth = joint;
        w.durations = {0, 1, 2, 3, 4};
        w.embedding = matrix(vocabulary + 1, width, type_);
        for (int i = 0; i < 2; ++i)
            w.lstm.push_back({matrix(4 * width, width, type_), matrix(4 * width, width, type_), values(4 * width, 0.1f)});
        w.jointEncoder = linear(joint, state, true);
        w.jointPredictor = linear(joint, width, true);
        w.jointOut = linear(vocabulary + 1 + 5, joint, true);
    }

    std::vector<float> values(int n, float scale)
    {
        std::normal_distribution<float> d(0.0f, scale);
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v)
            x = d(random_);
        return v;
    }

    parakeet::Network network;

private:
    static std::vector<float> values(const runtime::MatrixView& m)
    {
        std::vector<float> out(std::size_t(m.rows) * std::size_t(m.cols));
        for (int r = 0; r < m.rows; ++r)
            runtime::dequantizeRow(m.type, m.row(r), out.data() + std::size_t(r) * std::size_t(m.cols), std::size_t(m.cols));
        return out;
    }

    runtime::MatrixView matrix(int rows, int cols, runtime::TensorType type)
    {
        const std::vector<float> v = values(rows * cols, 1.0f / std::sqrt(float(cols)));
        const std::size_t stride = runtime::rowBytes(type, std::size_t(cols));
        std::vector<std::uint8_t>& bytes = storage_.emplace_back(stride * std::size_t(rows));
        for (int r = 0; r < rows; ++r)
            runtime::quantizeRow(type, v.data() + std::size_t(r) * std::size_t(cols), bytes.data() + std::size_t(r) * stride,
                                 std::size_t(cols));
        return {type, rows, cols, bytes.data(), stride};
    }

    parakeet::Dense linear(int out, int in, bool bias, runtime::TensorType type)
    {
        parakeet::Dense l;
        l.weight = matrix(out, in, type);
        if (bias)
            l.bias = values(out, 0.1f);
        return l;
    }
    parakeet::Dense linear(int out, int in, bool bias) { return linear(out, in, bias, type_); }

    parakeet::Norm norm(int n)
    {
        parakeet::Norm x;
        x.weight = values(n, 0.1f);
        for (float& v : x.weight)
            v += 1.0f;
        x.bias = values(n, 0.1f);
        return x;
    }

    runtime::TensorType type_;
    std::mt19937 random_;
    std::deque<std::vector<std::uint8_t>> storage_;  // deque: growing it never moves a matrix
};
