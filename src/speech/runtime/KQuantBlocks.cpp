#include "speech/runtime/KQuantBlocks.h"

#include "speech/runtime/Half.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace runtime::kq {

namespace {

float readHalf(const std::uint8_t* p)
{
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return halfToFloat(h);
}

// Writes `f` as F16 and returns the value it rounded to.
float writeHalf(std::uint8_t* p, float f)
{
    const std::uint16_t h = floatToHalf(f);
    std::memcpy(p, &h, 2);
    return halfToFloat(h);
}

// Q4_K and Q5_K: 4- or 5-bit values over eight sub-blocks of 32.
void dequantizeQ45(bool fifthBit, const std::uint8_t* block, float* y)
{
    const float d = readHalf(block);
    const float dmin = readHalf(block + 2);
    std::uint8_t q[256];
    int scales[8], mins[8];
    decodeQ45(fifthBit, block, q, scales, mins);
    for (int j = 0; j < 8; ++j) {
        const float step = d * float(scales[j]), min = dmin * float(mins[j]);
        for (int l = 0; l < 32; ++l)
            y[32 * j + l] = step * float(q[32 * j + l]) - min;
    }
}

void dequantizeQ6(const std::uint8_t* block, float* y)
{
    const auto* scales = reinterpret_cast<const std::int8_t*>(block + 192);
    const float d = readHalf(block + 208);
    std::uint8_t q[256];
    decodeQ6(block, q);
    for (int i = 0; i < 256; ++i)
        y[i] = d * float(scales[i / 16]) * float(int(q[i]) - 32);
}

// Packs eight 6-bit scales and minimums the way scaleMin reads them.
void packScales(const int* sc, const int* m, std::uint8_t* q)
{
    for (int j = 0; j < 4; ++j) {
        q[j] = std::uint8_t((sc[j] & 63) | ((sc[j + 4] >> 4) << 6));
        q[j + 4] = std::uint8_t((m[j] & 63) | ((m[j + 4] >> 4) << 6));
        q[j + 8] = std::uint8_t((sc[j + 4] & 15) | ((m[j + 4] & 15) << 4));
    }
}

void quantizeQ45(bool fifthBit, const float* x, std::uint8_t* block)
{
    const int levels = fifthBit ? 31 : 15;
    float scale[8], offset[8];  // per sub-block: step and the (non-negative) amount subtracted
    float maxScale = 0, maxOffset = 0;
    for (int j = 0; j < 8; ++j) {
        float lo = 0, hi = 0;  // the range always includes 0, so the offset is never negative
        for (int l = 0; l < 32; ++l) {
            lo = std::min(lo, x[32 * j + l]);
            hi = std::max(hi, x[32 * j + l]);
        }
        scale[j] = (hi - lo) / float(levels);
        offset[j] = -lo;
        maxScale = std::max(maxScale, scale[j]);
        maxOffset = std::max(maxOffset, offset[j]);
    }
    const float d = writeHalf(block, maxScale / 63.0f);
    const float dmin = writeHalf(block + 2, maxOffset / 63.0f);
    int sc[8], m[8];
    for (int j = 0; j < 8; ++j) {
        sc[j] = d > 0 ? std::clamp(int(std::lround(scale[j] / d)), 0, 63) : 0;
        m[j] = dmin > 0 ? std::clamp(int(std::lround(offset[j] / dmin)), 0, 63) : 0;
    }
    packScales(sc, m, block + 4);
    std::uint8_t* qh = block + 16;
    std::uint8_t* qs = block + (fifthBit ? 48 : 16);
    if (fifthBit)
        std::memset(qh, 0, 32);
    int q[256];
    for (int j = 0; j < 8; ++j) {
        const float step = d * float(sc[j]);
        const float sub = dmin * float(m[j]);
        for (int l = 0; l < 32; ++l)
            q[32 * j + l] = step > 0 ? std::clamp(int(std::lround((x[32 * j + l] + sub) / step)), 0, levels) : 0;
    }
    for (int r = 0; r < 4; ++r) {
        for (int l = 0; l < 32; ++l) {
            const int lo = q[64 * r + l], hi = q[64 * r + 32 + l];
            qs[32 * r + l] = std::uint8_t((lo & 15) | ((hi & 15) << 4));
            if (fifthBit)
                qh[l] = std::uint8_t(qh[l] | ((lo >> 4) << (2 * r)) | ((hi >> 4) << (2 * r + 1)));
        }
    }
}

void quantizeQ6(const float* x, std::uint8_t* block)
{
    float scale[16];
    float maxScale = 0;
    for (int j = 0; j < 16; ++j) {
        float amax = 0;
        for (int l = 0; l < 16; ++l)
            amax = std::max(amax, std::fabs(x[16 * j + l]));
        scale[j] = amax / 31.0f;
        maxScale = std::max(maxScale, scale[j]);
    }
    const float d = writeHalf(block + 208, maxScale / 127.0f);
    auto* scales = reinterpret_cast<std::int8_t*>(block + 192);
    int q[256];
    for (int j = 0; j < 16; ++j) {
        const int sc = d > 0 ? std::clamp(int(std::lround(scale[j] / d)), 0, 127) : 0;
        scales[j] = std::int8_t(sc);
        const float step = d * float(sc);
        for (int l = 0; l < 16; ++l)
            q[16 * j + l] = (step > 0 ? std::clamp(int(std::lround(x[16 * j + l] / step)), -32, 31) : 0) + 32;
    }
    std::uint8_t* ql = block;
    std::uint8_t* qh = block + 128;
    for (int h = 0; h < 2; ++h) {
        const int* v = q + 128 * h;
        for (int l = 0; l < 32; ++l) {
            ql[64 * h + l] = std::uint8_t((v[l] & 15) | ((v[l + 64] & 15) << 4));
            ql[64 * h + l + 32] = std::uint8_t((v[l + 32] & 15) | ((v[l + 96] & 15) << 4));
            qh[32 * h + l] = std::uint8_t((v[l] >> 4) | ((v[l + 32] >> 4) << 2) | ((v[l + 64] >> 4) << 4)
                                          | ((v[l + 96] >> 4) << 6));
        }
    }
}

}  // namespace

namespace {

// The four runs of 64 of a Q4_K or Q5_K block: sub-blocks 2r and 2r + 1 in the low and high
// nibbles of the same 32 bytes, their fifth bits (Q5_K) bits 2r and 2r + 1 of qh. Written so that
// the compiler turns each run into a few vector instructions (the K-quant products of many rows
// decode every weight block once per pass): bytes throughout, no shift by a variable, and
// pointers that do not alias.
template <bool FifthBit>
void decodeRuns(const std::uint8_t* __restrict qs, const std::uint8_t* __restrict qh, std::uint8_t* __restrict values)
{
    for (int r = 0; r < 4; ++r, qs += 32, values += 64) {
        const std::uint8_t lowBit = std::uint8_t(1u << (2 * r)), highBit = std::uint8_t(2u << (2 * r));
        for (int l = 0; l < 32; ++l) {
            std::uint8_t lo = qs[l] & 0x0f, hi = std::uint8_t(qs[l] >> 4);
            if constexpr (FifthBit) {
                lo |= (qh[l] & lowBit) != 0 ? 16 : 0;
                hi |= (qh[l] & highBit) != 0 ? 16 : 0;
            }
            values[l] = lo;
            values[32 + l] = hi;
        }
    }
}

void decodeQ6Halves(const std::uint8_t* __restrict ql, const std::uint8_t* __restrict qh, std::uint8_t* __restrict values)
{
    for (int h = 0; h < 2; ++h, ql += 64, qh += 32, values += 128)
        for (int l = 0; l < 32; ++l) {
            values[l] = std::uint8_t((ql[l] & 0x0f) | ((qh[l] & 3) << 4));
            values[l + 32] = std::uint8_t((ql[l + 32] & 0x0f) | (((qh[l] >> 2) & 3) << 4));
            values[l + 64] = std::uint8_t((ql[l] >> 4) | (((qh[l] >> 4) & 3) << 4));
            values[l + 96] = std::uint8_t((ql[l + 32] >> 4) | (((qh[l] >> 6) & 3) << 4));
        }
}

}  // namespace

void decodeQ45(bool fifthBit, const std::uint8_t* block, std::uint8_t* values, int* scales, int* mins)
{
    for (int j = 0; j < 8; ++j)
        scaleMin(j, block + 4, scales[j], mins[j]);
    if (fifthBit)
        decodeRuns<true>(block + 48, block + 16, values);
    else
        decodeRuns<false>(block + 16, nullptr, values);
}

void decodeQ6(const std::uint8_t* block, std::uint8_t* values)
{
    decodeQ6Halves(block, block + 128, values);
}

void dequantize(TensorType type, const std::uint8_t* data, float* out, std::size_t count)
{
    const std::size_t size = blockBytes(type);
    for (std::size_t b = 0; b < count / kSuperBlock; ++b, data += size, out += kSuperBlock) {
        if (type == TensorType::Q6_K)
            dequantizeQ6(data, out);
        else
            dequantizeQ45(type == TensorType::Q5_K, data, out);
    }
}

void quantize(TensorType type, const float* values, std::uint8_t* out, std::size_t count)
{
    const std::size_t size = blockBytes(type);
    for (std::size_t b = 0; b < count / kSuperBlock; ++b, values += kSuperBlock, out += size) {
        if (type == TensorType::Q6_K)
            quantizeQ6(values, out);
        else
            quantizeQ45(type == TensorType::Q5_K, values, out);
    }
}

}  // namespace runtime::kq
