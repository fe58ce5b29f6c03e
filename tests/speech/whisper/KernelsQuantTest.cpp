// One-token products on block-quantised weights, read in place at every kernel level, against
// the plain product of the same rows dequantised to floats.

#include "WhisperTestSupport.h"

#include "speech/runtime/Half.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/TensorType.h"
#include "speech/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace whisper;

namespace {

struct Case {
    TensorType type;
    int M, N, K;
};

// The block's shared minimum (Q5_1 only; 0 for the others), which the kernels add apart from the
// scaled values.
float blockMinimum(TensorType type, const std::uint8_t* block)
{
    if (type != TensorType::Q5_1)
        return 0.0f;
    std::uint16_t h;
    std::memcpy(&h, block + 2, 2);
    return halfToFloat(h);
}

// Shapes: a single block per row, an odd number of blocks (the kernels take two at a time), a
// real decoder width, rows longer than the kernels' 64-block passes (an odd 65 blocks); one to
// three token rows; row counts that leave a part-filled task or rows outside the four-row groups.
TEST(QuantisedProduct, MatchesTheDequantisedProductAtEveryLevel)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::uniform_real_distribution<float> exponent(-4.0f, 4.0f);
    std::vector<Case> cases;
    for (TensorType type : {TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1})
        for (const auto& [M, N, K] : {std::array{1, 37, 32}, std::array{1, 70, 96}, std::array{2, 19, 1280},
                                      std::array{3, 33, 160}, std::array{1, 600, 384}, std::array{1, 9, 2080}})
            cases.push_back({type, M, N, K});
    ThreadPool pool(2);
    for (const Case& c : cases) {
        const std::size_t stride = rowBytes(c.type, std::size_t(c.K));
        std::vector<std::uint8_t> stored(stride * std::size_t(c.N));
        std::vector<float> a(std::size_t(c.M) * std::size_t(c.K)), row(std::size_t(c.K)), plain(row.size() * std::size_t(c.N));
        for (float& v : a)
            v = uniform(random);
        for (int j = 0; j < c.N; ++j) {
            // Blocks of very different magnitudes, and some wholly positive or negative (a Q5_1
            // minimum of either sign), so a scale or minimum taken from the wrong block shows.
            for (int b = 0; b < c.K / 32; ++b) {
                const float scale = std::exp2(exponent(random));
                const float shift = (b % 3 == 1) ? 1.5f : (b % 3 == 2) ? -1.5f : 0.0f;
                for (int k = 0; k < 32; ++k)
                    row[std::size_t(b * 32 + k)] = scale * (uniform(random) + shift);
            }
            quantizeRow(c.type, row.data(), stored.data() + stride * std::size_t(j), row.size());
            dequantizeRow(c.type, stored.data() + stride * std::size_t(j), plain.data() + row.size() * std::size_t(j),
                          row.size());
        }
        const MatrixView view{c.type, c.N, c.K, stored.data(), stride};
        for (Isa isa : runnableLevels()) {
            setActiveIsa(isa);
            for (ThreadPool* threads : {static_cast<ThreadPool*>(nullptr), &pool}) {
                SCOPED_TRACE(std::string(isaName(isa)) + " " + tensorTypeName(c.type) + " " + std::to_string(c.M) + "×"
                             + std::to_string(c.N) + "×" + std::to_string(c.K) + (threads ? " pool" : ""));
                std::vector<float> out(std::size_t(c.M) * std::size_t(c.N), -7.0f);
                matmul(a.data(), c.M, c.K, view, nullptr, out.data(), c.N, threads);
                for (int i = 0; i < c.M; ++i)
                    for (int j = 0; j < c.N; ++j) {
                        const float* x = a.data() + std::size_t(i) * std::size_t(c.K);
                        const float* w = plain.data() + std::size_t(j) * std::size_t(c.K);
                        const std::uint8_t* blocks = stored.data() + stride * std::size_t(j);
                        double exact = 0, magnitude = 0;
                        for (int k = 0; k < c.K; ++k) {
                            exact += double(x[k]) * w[k];
                            const float m = blockMinimum(c.type, blocks + std::size_t(k / 32) * blockBytes(c.type));
                            magnitude += std::fabs(double(x[k])) * (std::fabs(double(w[k]) - m) + std::fabs(m));
                        }
                        // Any order of summing K float terms is within (K − 1)·u of Σ|term| (u = 2⁻²⁴,
                        // the unit roundoff); a block's scaling and its minimum's separate sum add
                        // two roundings, and the plain weights' own rounding of q·d + m two more.
                        // The terms are the scaled values' and the minimum's products apart, since
                        // the kernels sum them apart. A wrong nibble order, fifth bit, scale or
                        // minimum moves results by whole quantisation steps, far above this.
                        const double tolerance = double(c.K + 4) * std::exp2(-24.0) * magnitude;
                        ASSERT_NEAR(out[std::size_t(i) * std::size_t(c.N) + std::size_t(j)], exact, tolerance)
                            << "row " << i << ", column " << j;
                    }
            }
        }
    }
    setActiveIsa(supportedIsa());
}

}  // namespace
