// The portable kernel level adds in the reference engine's order (Kernels.h, KernelsQuantInputs.h).
// Each case is a block worked out by hand whose large lanes nearly cancel, so that any other order
// of the float additions gives another result: the expected values were computed term by term in
// single precision from the integers noted beside them, and each differs from the same product
// summed in one piece (also noted).

#include "speech/runtime/Kernels.h"
#include "speech/runtime/TensorType.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace runtime;

namespace {

constexpr std::uint16_t kScale = 0x2E66;  // F16 0.0999755859375

// Runs `fn` at the portable level and puts the level back.
template <class Fn>
void portable(Fn&& fn)
{
    const Isa before = activeIsa();
    setActiveIsa(Isa::Scalar);
    fn();
    setActiveIsa(before);
}

void putHalf(std::vector<std::uint8_t>& block, std::size_t at, std::uint16_t h)
{
    block[at] = std::uint8_t(h & 0xff);
    block[at + 1] = std::uint8_t(h >> 8);
}

// One output: the row `x` times the one-row matrix `block` of `type`.
float product(TensorType type, const std::vector<std::uint8_t>& block, const std::vector<float>& x)
{
    const MatrixView view{type, 1, int(x.size()), block.data(), block.size()};
    float out = 0;
    portable([&] {
        if (type == TensorType::Q8_0)
            matmulQ8Inputs(x.data(), 1, int(x.size()), view, nullptr, &out, 1, nullptr);
        else
            matmulQ8KInputs(x.data(), 1, int(x.size()), view, nullptr, &out, 1, nullptr);
    });
    return out;
}

// A Q4_K or Q5_K block (fifth bits all clear): scale 63 and minimum 5 for sub-block 0, 1 and 3
// for sub-block 1, minimum 7 for sub-block 2; values 15 at 0–3 and 16–18, 14 at 19, 1 at 20
// (sub-block 0), 2 at 32 (sub-block 1), 0 elsewhere.
std::vector<std::uint8_t> q45Block(bool fifthBit)
{
    std::vector<std::uint8_t> block(fifthBit ? 176 : 144, 0);
    putHalf(block, 0, kScale);
    putHalf(block, 2, kScale);
    block[4] = 63;  // scales of sub-blocks 0 and 1
    block[5] = 1;
    block[8] = 5;  // minimums of sub-blocks 0, 1, 2
    block[9] = 3;
    block[10] = 7;
    const std::size_t qs = fifthBit ? 48 : 16;
    for (int l : {0, 1, 2, 3, 16, 17, 18})
        block[qs + std::size_t(l)] = 15;
    block[qs + 19] = 14;
    block[qs + 20] = 1;
    block[qs] |= 2 << 4;  // value 32: the high nibble of byte 0
    return block;
}

}  // namespace

TEST(PortableOrder, Q8_0ProductsSumEightLanesOfFourAndAddThemAsHalves)
{
    // Inputs 127 at 0–3 and 16–19, 1 at 4: their scale is 1, their bytes the values themselves.
    std::vector<float> x(32, 0.0f);
    for (int i : {0, 1, 2, 3, 16, 17, 18, 19})
        x[std::size_t(i)] = 127;
    x[4] = 1;
    // Weights 127 at 0–3 (lane 0: 64516), −127 at 16–18 and −126 at 19 (lane 4: −64389), 1 at 4
    // (lane 1: 1). Lanes 0 and 4 round to 6450.02490234375 and −6437.328125 apart.
    std::vector<std::uint8_t> block(34, 0);
    putHalf(block, 0, kScale);
    const auto weight = [&](int i, int v) { block[2 + std::size_t(i)] = std::uint8_t(std::int8_t(v)); };
    for (int i : {0, 1, 2, 3})
        weight(i, 127);
    for (int i : {16, 17, 18})
        weight(i, -127);
    weight(19, -126);
    weight(4, 1);
    EXPECT_EQ(product(TensorType::Q8_0, block, x), 12.7967529296875f);  // in one piece: 128 · scale = 12.796875
}

TEST(PortableOrder, KQuantProductsKeepTheirLanesAndAddTheMinimumsLast)
{
    // Inputs: 127 at 0–3 and 64, −127 at 16–19 and 32, 1 at 20. The first of the largest is +127,
    // so the Q8_K scale is −1: the bytes are the values negated, the 16-value sums −508, 507, 127,
    // 0, −127. Lanes (with the sub-block scales): lane 0 −480060 + 254 = −479806, lane 4 472059,
    // lane 5 −63; minimum sums 5 · −1 + 3 · 127 = 376 and 7 · −127 = −889.
    std::vector<float> x(256, 0.0f);
    for (int i : {0, 1, 2, 3, 64})
        x[std::size_t(i)] = 127;
    for (int i : {16, 17, 18, 19, 32})
        x[std::size_t(i)] = -127;
    x[20] = 1;
    // In one piece: 729.5218505859375.
    EXPECT_EQ(product(TensorType::Q4_K, q45Block(false), x), 729.522705078125f);
    EXPECT_EQ(product(TensorType::Q5_K, q45Block(true), x), 729.522705078125f);

    // Q6_K: values (before the offset of 32) 63 at 0–3, 0 at 16–19, 40 at 32, 32 elsewhere;
    // scales 127, 1, −3 for sub-blocks 0, 1, 2. Inputs 127 at 0–3, −127 at 16–19, 5 at 32 (scale
    // −1 again). Lane 0: −4064508 + 600 − 32 · (127 · −508 + 1 · 508) = −2015652; lane 1:
    // −32 · (−3 · −5) = −480. In one piece: 201563.984375.
    std::vector<int> values(256, 32);
    for (int i : {0, 1, 2, 3})
        values[std::size_t(i)] = 63;
    for (int i : {16, 17, 18, 19})
        values[std::size_t(i)] = 0;
    values[32] = 40;
    std::vector<std::uint8_t> block(210, 0);
    for (int h = 0; h < 2; ++h)
        for (int l = 0; l < 32; ++l) {
            const int* v = values.data() + 128 * h;
            block[std::size_t(64 * h + l)] = std::uint8_t((v[l] & 15) | ((v[l + 64] & 15) << 4));
            block[std::size_t(64 * h + l + 32)] = std::uint8_t((v[l + 32] & 15) | ((v[l + 96] & 15) << 4));
            block[std::size_t(128 + 32 * h + l)]
                = std::uint8_t((v[l] >> 4) | ((v[l + 32] >> 4) << 2) | ((v[l + 64] >> 4) << 4) | ((v[l + 96] >> 4) << 6));
        }
    block[192] = 127;
    block[193] = 1;
    block[194] = std::uint8_t(std::int8_t(-3));
    putHalf(block, 208, kScale);
    std::vector<float> y(256, 0.0f);
    for (int i : {0, 1, 2, 3})
        y[std::size_t(i)] = 127;
    for (int i : {16, 17, 18, 19})
        y[std::size_t(i)] = -127;
    y[32] = 5;
    EXPECT_EQ(product(TensorType::Q6_K, block, y), 201563.96875f);
}

TEST(PortableOrder, FloatProductsOfOneRowAndOfManyRowsKeepTheirOwnPartialSums)
{
    // One row: 64 partial sums, then the tail one by one. 10⁸ and −10⁸ land in partial sums 0
    // and 32, which cancel before the 1 in sum 1 is lost; the tail adds 0.5 and 0.25.
    std::vector<float> a(66, 0.0f), ones(66, 1.0f);
    a[0] = 1e8f;
    a[32] = -1e8f;
    a[1] = 1;
    a[64] = 0.5f;
    a[65] = 0.25f;
    float d = 0;
    portable([&] { d = dot(a.data(), ones.data(), 66); });
    EXPECT_EQ(d, 1.75f);  // one sum in order: 0.75

    // A tail of four or more takes rounded products (all but the last n mod 4): 2⁻²⁴ from the
    // partial sums, plus (1 + 2⁻¹²)² = 1 + 2⁻¹¹ + 2⁻²⁴ rounded (to even: 1 + 2⁻¹¹), ties to
    // even again: 1 + 2⁻¹¹; a fused multiply-add would keep 1 + 2⁻¹¹ + 2⁻²³.
    std::vector<float> c(68, 0.0f), e(68, 0.0f);
    c[0] = 0x1p-24f;
    e[0] = 1;
    c[64] = e[64] = 1 + 0x1p-12f;
    portable([&] { d = dot(c.data(), e.data(), 68); });
    EXPECT_EQ(d, 1 + 0x1p-11f);

    // Many rows, 32 values: 16 partial sums keep the 1 (10⁸ and −10⁸ share sum 0), where the
    // one-row order, all tail, adds 1 to 10⁸ and loses it.
    std::vector<float> b(32, 0.0f);
    b[0] = 1e8f;
    b[16] = -1e8f;
    b[1] = 1;
    const MatrixView row = MatrixView::f32(ones.data(), 1, 32, 32);
    float lanes = 0, plain = 0;
    portable([&] {
        matmulLanes(b.data(), 1, 32, row, nullptr, &lanes, 1, nullptr);
        matmul(b.data(), 1, 32, row, nullptr, &plain, 1, nullptr);
    });
    EXPECT_EQ(lanes, 1.0f);
    EXPECT_EQ(plain, 0.0f);
}
