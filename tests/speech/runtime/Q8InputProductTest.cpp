// Products of Q8_0 weights with inputs rounded to Q8_0: the rounding against blocks worked out by
// hand, and the products at every kernel level (integer tiles included) against a double-precision
// product of the rounded values, over shapes with partial tiles in every direction.

#include "speech/runtime/Half.h"
#include "speech/runtime/Kernels.h"
#include "speech/runtime/KernelsQuant.h"
#include "speech/runtime/KernelsQuantInputs.h"
#include "speech/runtime/TensorType.h"
#include "speech/runtime/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace runtime;

TEST(Q8Inputs, RoundLikeTheReferenceQuantiser)
{
    // Largest magnitude 2.54: the step is F16(0.02) = 0.0200042724609375, values become
    // round-to-even(x · 127 / 2.54) steps; 0.01 · 50 = 0.5 step ties to 0, 0.03 · 50 = 1.5 to 2.
    std::vector<float> in(64, 0.0f), out(64);
    in[0] = 2.54f;
    in[1] = -1.0f;
    in[2] = 0.01f;
    in[3] = 0.03f;
    in[4] = -2.54f;
    // The second block is all zeros: a zero scale, zero values.
    roundToQ8(in.data(), out.data(), in.size());
    const float step = halfToFloat(floatToHalf(2.54f / 127.0f));
    EXPECT_EQ(step, 0.0200042724609375f);
    EXPECT_EQ(out[0], 127 * step);
    EXPECT_EQ(out[1], -50 * step);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 2 * step);
    EXPECT_EQ(out[4], -127 * step);
    for (int i = 32; i < 64; ++i)
        EXPECT_EQ(out[std::size_t(i)], 0.0f);
}

TEST(Q8Inputs, EveryLevelRoundsToTheSameBits)
{
    // Blocks of ordinary values, ones with a tie on every step, one of zeros, one with a NaN (passed
    // over by the largest magnitude), tiny values whose scale is an F16 subnormal, and huge ones.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
    std::vector<float> in(32 * 12);
    for (float& v : in)
        v = uniform(random);
    for (int i = 0; i < 32; ++i) {
        in[std::size_t(32 + i)] = (float(i) - 15.5f) * (2.0f / 127.0f);
        in[std::size_t(64 + i)] = 0.0f;
        in[std::size_t(128 + i)] *= 1e-6f;
        in[std::size_t(160 + i)] *= 1e30f;
    }
    in[32 + 31] = 2.0f;
    in[96 + 7] = std::nanf("");
    const Isa before = activeIsa();
    setActiveIsa(Isa::Scalar);
    std::vector<float> expected(in.size(), -1.0f);
    roundToQ8(in.data(), expected.data(), in.size());
    for (Isa isa : {Isa::Avx2, Isa::Avx512, Isa::Amx}) {
        setActiveIsa(isa);
        if (activeIsa() != isa)
            continue;
        std::vector<float> out(in.size(), -1.0f);
        roundToQ8(in.data(), out.data(), in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (std::isnan(expected[i]) && std::isnan(out[i]))
                continue;
            EXPECT_EQ(std::memcmp(&out[i], &expected[i], sizeof(float)), 0)
                << isaName(isa) << " value " << i << ": " << out[i] << " against " << expected[i];
        }
        std::vector<float> inPlace = in;
        roundToQ8(inPlace.data(), inPlace.data(), inPlace.size());
        EXPECT_EQ(std::memcmp(inPlace.data(), out.data(), 4 * 96), 0) << isaName(isa);
    }
    setActiveIsa(before);

    // The blocks the integer products read, scale and bytes, from the AVX2 rounding as from the
    // portable one (without the NaN, which has no byte).
    if (supportedIsa() < Isa::Avx2)
        return;
    in[96 + 7] = 0.5f;
    std::vector<scalar::Q8Block> portable(in.size() / 32), vector(in.size() / 32);
    scalar::quantizeQ8(in.data(), portable.data(), int(in.size()));
    avx2::quantizeQ8(in.data(), vector.data(), int(in.size()));
    for (std::size_t b = 0; b < portable.size(); ++b) {
        EXPECT_EQ(vector[b].d, portable[b].d) << "block " << b;
        EXPECT_EQ(std::memcmp(vector[b].q, portable[b].q, 32), 0) << "block " << b;
    }
}

TEST(Q8Inputs, ProductsAgreeWithThePlainProductAtEveryLevel)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<Isa> levels;
    for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512, Isa::Amx})
        if (isa <= supportedIsa())
            levels.push_back(isa);
    ThreadPool pool(2);
    // Few rows (the one-token products), then from four rows the tiles: rows and weight rows that
    // leave partial tiles of 16 (a single partial one too), an odd count of input tiles, one and
    // many blocks.
    struct Shape {
        int M, N, K;
        bool accumulate;
    };
    const Shape shapes[] = {{1, 40, 64, false}, {7, 33, 96, true}, {32, 16, 32, false}, {45, 50, 256, true},
                            {63, 96, 1024, false}, {70, 17, 160, true}};
    for (const auto& [M, N, K, accumulate] : shapes) {
        const int lda = K + 5, ldc = N + 3;
        std::vector<float> a(std::size_t(M) * std::size_t(lda)), rounded(static_cast<std::size_t>(K)), bias(static_cast<std::size_t>(N));
        for (float& v : a)
            v = uniform(random) * std::exp2(uniform(random) * 4.0f);
        for (float& v : bias)
            v = uniform(random);
        const std::size_t stride = rowBytes(TensorType::Q8_0, std::size_t(K));
        std::vector<std::uint8_t> stored(stride * std::size_t(N));
        std::vector<float> b(std::size_t(N) * std::size_t(K));
        for (int j = 0; j < N; ++j) {
            std::vector<float> row(static_cast<std::size_t>(K));
            for (float& v : row)
                v = uniform(random);
            quantizeRow(TensorType::Q8_0, row.data(), stored.data() + stride * std::size_t(j), row.size());
            dequantizeRow(TensorType::Q8_0, stored.data() + stride * std::size_t(j), b.data() + std::size_t(j) * std::size_t(K),
                          std::size_t(K));
        }
        const MatrixView view{TensorType::Q8_0, N, K, stored.data(), stride};
        const float alpha = 0.5f, start = 1.25f;
        // The exact products of the rounded values, and the size of their terms.
        std::vector<double> exact(std::size_t(M) * std::size_t(N)), magnitude(exact.size());
        for (int i = 0; i < M; ++i) {
            roundToQ8(a.data() + std::size_t(i) * std::size_t(lda), rounded.data(), std::size_t(K));
            for (int j = 0; j < N; ++j) {
                double sum = 0, size = 0;
                for (int k = 0; k < K; ++k) {
                    const double term = double(rounded[std::size_t(k)]) * b[std::size_t(j) * std::size_t(K) + std::size_t(k)];
                    sum += term;
                    size += std::fabs(term);
                }
                exact[std::size_t(i) * std::size_t(N) + std::size_t(j)]
                    = alpha * sum + bias[std::size_t(j)] + (accumulate ? start : 0.0);
                magnitude[std::size_t(i) * std::size_t(N) + std::size_t(j)] = alpha * size + 2.0;
            }
        }
        for (Isa isa : levels) {
            setActiveIsa(isa);
            SCOPED_TRACE(testing::Message() << isaName(isa) << ", " << M << " × " << N << " × " << K);
            std::vector<float> c(std::size_t(M) * std::size_t(ldc), start);
            matmulQ8Inputs(a.data(), M, lda, view, bias.data(), c.data(), ldc, &pool, alpha, accumulate);
            for (int i = 0; i < M; ++i)
                for (int j = 0; j < N; ++j) {
                    const std::size_t e = std::size_t(i) * std::size_t(N) + std::size_t(j);
                    // Every product of two rounded values is exact in integers (or in double);
                    // what is left is the float rounding of the sums: of each block's scaled sum
                    // on the integer tiles, of each term elsewhere. A wrong byte, scale or block
                    // moves a result by a whole step of a term, about 2⁻⁷ of its size.
                    const double unit = isa == Isa::Amx && M >= 4 ? double(K / 32 + 8) * std::exp2(-23.0)
                                                                    : double(K + 8) * std::exp2(-24.0);
                    ASSERT_NEAR(c[std::size_t(i) * std::size_t(ldc) + std::size_t(j)], exact[e], unit * magnitude[e])
                        << "row " << i << ", column " << j;
                }
        }
    }
    setActiveIsa(supportedIsa());
}

// Products of a few token rows rounded once (a decoder step and its drafts) by Q8_0, Q5_0 and Q5_1
// weights, at every level, against a double-precision product of the rounded values: the same
// rounding everywhere, only the order of the float additions differs. A row's result is the
// same bits whatever rows come with it, and at the vector levels a Q8_0 row's is the portable level's.
TEST(Q8Inputs, RoundedRowsAgreeWithThePlainProductAtEveryLevel)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    ThreadPool pool(2);
    struct Shape {
        int N, K;
    };
    // One block; an odd number of blocks; rows longer than a pass of 64 blocks; a real width with
    // a row count outside the groups of four.
    const Shape shapes[] = {{9, 32}, {37, 96}, {6, 2080}, {70, 384}};
    for (TensorType type : {TensorType::Q8_0, TensorType::Q5_0, TensorType::Q5_1})
        for (const auto& [N, K] : shapes) {
            const int M = 3;
            const std::size_t stride = rowBytes(type, std::size_t(K));
            std::vector<std::uint8_t> stored(stride * std::size_t(N));
            std::vector<float> b(std::size_t(N) * std::size_t(K)), a(std::size_t(M) * std::size_t(K));
            for (int j = 0; j < N; ++j) {
                std::vector<float> row(static_cast<std::size_t>(K));
                // Blocks of different magnitudes, some wholly of one sign (a Q5_1 minimum of either sign).
                for (int k = 0; k < K; ++k)
                    row[std::size_t(k)] = std::exp2(float((k / 32) % 5) - 2.0f) * (uniform(random) + ((k / 32) % 3 - 1) * 1.5f);
                quantizeRow(type, row.data(), stored.data() + stride * std::size_t(j), row.size());
                dequantizeRow(type, stored.data() + stride * std::size_t(j), b.data() + std::size_t(j) * std::size_t(K),
                              std::size_t(K));
            }
            for (float& v : a)
                v = uniform(random) * std::exp2(uniform(random) * 4.0f);
            const MatrixView view{type, N, K, stored.data(), stride};
            std::vector<float> rounded(a.size());
            for (int i = 0; i < M; ++i)
                roundToQ8(a.data() + std::size_t(i) * std::size_t(K), rounded.data() + std::size_t(i) * std::size_t(K),
                          std::size_t(K));
            std::vector<float> portableQ8;
            for (Isa isa : {Isa::Scalar, Isa::Avx2, Isa::Avx512, Isa::Amx}) {
                setActiveIsa(isa);
                if (activeIsa() != isa)
                    continue;
                SCOPED_TRACE(testing::Message() << isaName(isa) << ", " << tensorTypeName(type) << ", " << N << " × " << K);
                std::vector<float> together(std::size_t(M) * std::size_t(N));
                Q8Rows rows;
                roundRowsToQ8(a.data(), M, K, K, rows);
                ASSERT_EQ(std::memcmp(rows.values.data(), rounded.data(), 4 * rounded.size()), 0);
                matmulQ8Rows(rows, view, nullptr, together.data(), N, &pool);
                for (int i = 0; i < M; ++i) {
                    // The row alone, and with one other row.
                    std::vector<float> alone(static_cast<std::size_t>(N)), pair(std::size_t(2) * std::size_t(N));
                    Q8Rows one, two;
                    roundRowsToQ8(a.data() + std::size_t(i) * std::size_t(K), 1, K, K, one);
                    matmulQ8Rows(one, view, nullptr, alone.data(), N, nullptr);
                    roundRowsToQ8(a.data() + std::size_t(i) * std::size_t(K), 2 - i / 2, K, K, two);
                    matmulQ8Rows(two, view, nullptr, pair.data(), N, &pool);
                    for (int j = 0; j < N; ++j) {
                        const float value = together[std::size_t(i) * std::size_t(N) + std::size_t(j)];
                        EXPECT_EQ(value, alone[std::size_t(j)]) << "row " << i << ", column " << j;
                        EXPECT_EQ(value, pair[std::size_t(j)]) << "row " << i << ", column " << j;
                        double exact = 0, size = 0;
                        for (int k = 0; k < K; ++k) {
                            const double term = double(rounded[std::size_t(i) * std::size_t(K) + std::size_t(k)])
                                                * b[std::size_t(j) * std::size_t(K) + std::size_t(k)];
                            exact += term;
                            size += std::fabs(term);
                        }
                        // The float rounding of the sums: of the block's scaled integer sums, the
                        // minimums' products and the weights' own q · d + m, or of each term. A
                        // wrong byte, scale, minimum or block moves a result by a whole step.
                        ASSERT_NEAR(value, exact, double(K + 8) * std::exp2(-23.0) * size) << "row " << i << ", column " << j;
                    }
                }
                if (type == TensorType::Q8_0 && isa == Isa::Scalar) {
                    portableQ8 = together;
                } else if (type == TensorType::Q8_0) {
                    EXPECT_EQ(std::memcmp(together.data(), portableQ8.data(), 4 * together.size()), 0);
                }
            }
        }
    setActiveIsa(supportedIsa());
}
