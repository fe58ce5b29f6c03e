// The elementwise kernels that replaced per-value loops in the encoders: each level's fused
// kernel against the steps it replaced, bit for bit.

#include "speech/runtime/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace runtime;

namespace {

const Isa kLevels[] = {Isa::Scalar, Isa::Avx2, Isa::Avx512, Isa::Amx};

}  // namespace

TEST(Kernels, GatedSigmoidIsTheQuotientByOnePlusTheLevelsExponential)
{
    // The fused kernel gives each level's values bit for bit as the two steps it replaced: the
    // exponentials of −max(g, −80) through expShiftSum, then a / (1 + e).
    std::mt19937 random(6);
    std::uniform_real_distribution<float> uniform(-90.0f, 20.0f);
    std::vector<float> a(77), g(77);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = uniform(random) / 10.0f;
        g[i] = uniform(random);
    }
    const Isa before = activeIsa();
    for (Isa isa : kLevels) {
        setActiveIsa(isa);
        if (activeIsa() != isa)
            continue;
        std::vector<float> e(g.size());
        for (std::size_t i = 0; i < g.size(); ++i)
            e[i] = -std::max(g[i], -80.0f);
        expShiftSum(e.data(), int(e.size()), 0.0f);
        std::vector<float> out(a.size()), self = g;
        gatedSigmoid(a.data(), g.data(), out.data(), int(a.size()));
        gatedSigmoid(self.data(), self.data(), self.data(), int(self.size()));
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(out[i], a[i] / (1.0f + e[i])) << isaName(isa) << " value " << i;
            EXPECT_EQ(self[i], g[i] / (1.0f + e[i])) << isaName(isa) << " value " << i;
        }
    }
    setActiveIsa(before);
}

TEST(Kernels, LayerNormGivesTheScalarLevelsBitsAtEveryLevel)
{
    // Rows not a multiple of the eight the vector kernel takes at once, widths with and without a
    // tail, values of very different sizes (the double sums round), and the result in place.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const auto& [rows, n] : {std::pair{11, 1024}, std::pair{3, 37}, std::pair{17, 256}}) {
        const std::size_t width = static_cast<std::size_t>(n);
        std::vector<float> x(static_cast<std::size_t>(rows) * width), weight(width), bias(width);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = uniform(random) * std::pow(10.0f, float(int(i % 13) - 6));
        for (int i = 0; i < n; ++i) {
            weight[std::size_t(i)] = 1.0f + uniform(random);
            bias[std::size_t(i)] = uniform(random);
        }
        const Isa before = activeIsa();
        setActiveIsa(Isa::Scalar);
        std::vector<float> expected(x.size());
        layerNorm(x.data(), rows, n, weight.data(), bias.data(), expected.data());
        for (Isa isa : kLevels) {
            setActiveIsa(isa);
            if (activeIsa() != isa)
                continue;
            std::vector<float> out(x.size()), inPlace = x;
            layerNorm(x.data(), rows, n, weight.data(), bias.data(), out.data());
            layerNorm(inPlace.data(), rows, n, weight.data(), bias.data(), inPlace.data());
            EXPECT_EQ(std::memcmp(out.data(), expected.data(), 4 * out.size()), 0) << isaName(isa) << ", " << rows << " × " << n;
            EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), 4 * out.size()), 0) << isaName(isa) << ", in place";
        }
        setActiveIsa(before);
    }
}
