// The AVX2 level's integer products of many rows (KernelsQ8Avx2.h) against the portable level's
// integer products, on shapes that leave partial tiles everywhere: rows not a multiple of the
// kernel's four, weight rows not a multiple of a panel's 16 or a task's 64, one block and many
// (past a pass's slice of the panels and its block of 96 rows). The weights are random bytes, so
// every value, sub-block scale and minimum a block can hold turns up (Q8_0's −128, Q6_K's
// scale −128 with value 0, 6-bit scales and minimums of 63), with sane F16 scales written over.
// Both levels sum each block's products exactly; only their float additions differ.

#include "speech/runtime/Half.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/TensorType.h"
#include "speech/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace runtime;

namespace {

// Where a block of `type` keeps its F16 scales.
std::vector<std::size_t> halvesOf(TensorType type)
{
    switch (type) {
    case TensorType::Q8_0: return {0};
    case TensorType::Q6_K: return {208};
    default: return {0, 2};
    }
}

void putHalf(std::uint8_t* p, float value)
{
    const std::uint16_t h = floatToHalf(value);
    std::memcpy(p, &h, 2);
}

}  // namespace

TEST(IntegerProducts, Avx2AgreesWithThePortableLevelOnOddShapes)
{
    if (supportedIsa() < Isa::Avx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    struct Case {
        TensorType type;
        int M, N, K;
        bool accumulate;
    };
    const Case cases[] = {
        {TensorType::Q8_0, 4, 16, 32, false},     {TensorType::Q8_0, 5, 17, 32, true},
        {TensorType::Q8_0, 7, 33, 96, false},     {TensorType::Q8_0, 13, 70, 160, true},
        {TensorType::Q8_0, 101, 65, 1024, false}, {TensorType::Q4_K, 5, 17, 256, true},
        {TensorType::Q4_K, 99, 66, 768, false},   {TensorType::Q5_K, 6, 33, 512, false},
        {TensorType::Q5_K, 98, 19, 512, true},    {TensorType::Q6_K, 9, 20, 768, true},
        {TensorType::Q6_K, 97, 65, 512, false},
    };
    std::mt19937 random(23);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    ThreadPool pool(2);
    const Isa before = activeIsa();
    for (const auto& [type, M, N, K, accumulate] : cases) {
        SCOPED_TRACE(testing::Message() << tensorTypeName(type) << ", " << M << " × " << N << " × " << K);
        const int values = blockValues(type);
        const std::size_t bytes = blockBytes(type);
        const int lda = K + 3, ldc = N + 5;
        std::vector<float> a(std::size_t(M) * std::size_t(lda)), bias(static_cast<std::size_t>(N));
        for (float& v : a)
            v = uniform(random) * std::exp2(uniform(random) * 6.0f);
        // A block of zeros in the first row (a zero scale), and a tie for the largest magnitude
        // in the second (the K-quants' inputs take the sign of the first).
        std::fill(a.begin(), a.begin() + values, 0.0f);
        a[std::size_t(lda)] = -70.0f;
        a[std::size_t(lda) + 5] = 70.0f;
        for (float& v : bias)
            v = uniform(random);
        const std::size_t stride = rowBytes(type, std::size_t(K));
        std::vector<std::uint8_t> weights(stride * std::size_t(N));
        for (auto& b : weights)
            b = std::uint8_t(byte(random));
        for (int j = 0; j < N; ++j)
            for (int l = 0; l < K / values; ++l)
                for (std::size_t at : halvesOf(type))
                    putHalf(weights.data() + stride * std::size_t(j) + std::size_t(l) * bytes + at,
                            0.01f * (1.0f + uniform(random)));
        const MatrixView view{type, N, K, weights.data(), stride};
        const auto multiply = [&](Isa isa) {
            setActiveIsa(isa);
            std::vector<float> c(std::size_t(M) * std::size_t(ldc), 1.5f);
            if (type == TensorType::Q8_0)
                matmulQ8Inputs(a.data(), M, lda, view, bias.data(), c.data(), ldc, &pool, 0.75f, accumulate);
            else
                matmulQ8KInputs(a.data(), M, lda, view, bias.data(), c.data(), ldc, &pool, 0.75f, accumulate);
            return c;
        };
        const std::vector<float> expected = multiply(Isa::Scalar);
        const std::vector<float> got = multiply(Isa::Avx2);
        setActiveIsa(before);

        // The size of each output's terms, for the bound on the float additions' rounding: each
        // level rounds once per block (and lane) it adds; a wrong byte, scale, pair or row moves a
        // result by a whole term, about 1/K of that size or more.
        std::vector<float> rounded(static_cast<std::size_t>(K)), row(static_cast<std::size_t>(K));
        const double blocks = double(K / values) * (type == TensorType::Q8_0 ? 1 : 2);
        for (int i = 0; i < M; ++i) {
            const float* x = a.data() + std::size_t(i) * std::size_t(lda);
            if (type == TensorType::Q8_0)
                roundToQ8(x, rounded.data(), rounded.size());
            else
                roundToQ8K(x, rounded.data(), rounded.size());
            for (int j = 0; j < N; ++j) {
                dequantizeRow(type, weights.data() + stride * std::size_t(j), row.data(), row.size());
                double size = 0;
                for (int k = 0; k < K; ++k)
                    size += std::fabs(double(rounded[std::size_t(k)]) * row[std::size_t(k)]);
                const double bound = (4 * blocks + 16) * std::exp2(-24.0) * (0.75 * size + 4.0);
                const std::size_t at = std::size_t(i) * std::size_t(ldc) + std::size_t(j);
                ASSERT_NEAR(got[at], expected[at], bound) << "row " << i << ", column " << j;
            }
        }
        // Outside the product (the padding of C's rows) nothing was written.
        for (int i = 0; i < M; ++i)
            for (int j = N; j < ldc; ++j)
                ASSERT_EQ(got[std::size_t(i) * std::size_t(ldc) + std::size_t(j)], 1.5f);
    }
}
