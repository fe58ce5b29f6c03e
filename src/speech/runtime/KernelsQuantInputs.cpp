#include "speech/runtime/KernelsQuantInputs.h"

#include "speech/runtime/FmaClones.h"
#include "speech/runtime/Half.h"
#include "speech/runtime/KQuantBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace runtime::scalar {

namespace {

float halfAt(const std::uint8_t* p)
{
    std::uint16_t h;
    std::memcpy(&h, p, 2);
    return halfToFloat(h);
}

// Round to nearest, ties to even, for |x| < 2²²: adding 1.5 · 2²³ leaves no fraction bits.
inline float roundEven(float x)
{
    return (x + 12582912.0f) - 12582912.0f;
}

// The eight lane totals added as halves of halves: lanes i and i + 4, then 0 + 2 and 1 + 3 of
// those, then the two.
inline float laneTotal(const float* lanes)
{
    const float a = lanes[0] + lanes[4], b = lanes[1] + lanes[5], c = lanes[2] + lanes[6], d = lanes[3] + lanes[7];
    return (a + c) + (b + d);
}

// Σ over the four products of lane `lane` in a run of 32 values: signed weights (Q8_0) or unsigned
// ones (K-quant values before their offset) against signed inputs.
template <class Weight>
inline int laneSum(const Weight* w, const std::int8_t* x, int lane)
{
    const int i = 4 * lane;
    return int(w[i]) * x[i] + int(w[i + 1]) * x[i + 1] + int(w[i + 2]) * x[i + 2] + int(w[i + 3]) * x[i + 3];
}

TAVLO_FMA_CLONES float dotQ45(bool fifthBit, const std::uint8_t* w, const Q8KBlock* x, int count)
{
    float lanes[8] = {};
    float minLanes[4] = {};
    float minTotal = 0;
    const std::size_t size = fifthBit ? kq::kQ5KBytes : kq::kQ4KBytes;
    for (int b = 0; b < count / 256; ++b, w += size, ++x) {
        std::uint8_t q[256];
        int scales[8], mins[8];
        kq::decodeQ45(fifthBit, w, q, scales, mins);
        const float d = x->d * halfAt(w);
        const float dmin = -x->d * halfAt(w + 2);
        int minSums[4];
        for (int i = 0; i < 4; ++i) {
            const int s0 = x->sums[4 * i] + x->sums[4 * i + 1], s1 = x->sums[4 * i + 2] + x->sums[4 * i + 3];
            minSums[i] = mins[2 * i] * s0 + mins[2 * i + 1] * s1;
        }
        if (fifthBit) {
            minTotal = __builtin_fmaf(dmin, float((minSums[0] + minSums[1]) + (minSums[2] + minSums[3])), minTotal);
        } else {
            for (int i = 0; i < 4; ++i)
                minLanes[i] = __builtin_fmaf(dmin, float(minSums[i]), minLanes[i]);
        }
        for (int lane = 0; lane < 8; ++lane) {
            int sum = 0;
            for (int s = 0; s < 8; ++s)
                sum += scales[s] * laneSum(q + 32 * s, x->q + 32 * s, lane);
            lanes[lane] = __builtin_fmaf(d, float(sum), lanes[lane]);
        }
    }
    if (!fifthBit)
        minTotal = (minLanes[0] + minLanes[2]) + (minLanes[1] + minLanes[3]);
    return laneTotal(lanes) + minTotal;
}

TAVLO_FMA_CLONES float dotQ6(const std::uint8_t* w, const Q8KBlock* x, int count)
{
    float lanes[8] = {};
    for (int b = 0; b < count / 256; ++b, w += kq::kQ6KBytes, ++x) {
        std::uint8_t q[256];
        kq::decodeQ6(w, q);
        const auto* scales = reinterpret_cast<const std::int8_t*>(w + 192);
        const float d = x->d * halfAt(w + 208);
        for (int lane = 0; lane < 8; ++lane) {
            int sum = 0;
            for (int run = 0; run < 8; ++run)
                sum += scales[2 * run + lane / 4] * laneSum(q + 32 * run, x->q + 32 * run, lane);
            // The offset of 32: in this lane, for the two sub-blocks of run `lane`.
            sum -= 32 * (scales[2 * lane] * x->sums[2 * lane] + scales[2 * lane + 1] * x->sums[2 * lane + 1]);
            lanes[lane] = __builtin_fmaf(d, float(sum), lanes[lane]);
        }
    }
    return laneTotal(lanes);
}

}  // namespace

void quantizeQ8(const float* in, Q8Block* out, int count)
{
    for (int b = 0; b < count / 32; ++b, in += 32, ++out) {
        float largest = 0;
        for (int i = 0; i < 32; ++i)
            largest = std::max(largest, std::fabs(in[i]));
        out->d = floatToHalf(largest / 127.0f);
        const float inverse = largest != 0 ? 127.0f / largest : 0.0f;
        for (int i = 0; i < 32; ++i)
            out->q[i] = std::int8_t(roundEven(in[i] * inverse));
    }
}

void quantizeQ8K(const float* in, Q8KBlock* out, int count)
{
    for (int b = 0; b < count / 256; ++b, in += 256, ++out) {
        float largest = 0, signedLargest = 0;
        for (int i = 0; i < 256; ++i)
            if (std::fabs(in[i]) > largest) {
                largest = std::fabs(in[i]);
                signedLargest = in[i];
            }
        if (largest == 0) {
            std::memset(out, 0, sizeof *out);
            continue;
        }
        const float scale = -127.0f / signedLargest;
        for (int i = 0; i < 256; ++i)
            out->q[i] = std::int8_t(std::min(127.0f, roundEven(scale * in[i])));
        for (int s = 0; s < 16; ++s) {
            int sum = 0;
            for (int i = 0; i < 16; ++i)
                sum += out->q[16 * s + i];
            out->sums[s] = std::int16_t(sum);
        }
        out->d = 1.0f / scale;
    }
}

TAVLO_FMA_CLONES float dotQ8Q8(const std::uint8_t* w, const Q8Block* x, int count)
{
    float lanes[8] = {};
    for (int b = 0; b < count / 32; ++b, w += 34, ++x) {
        const float d = halfAt(w) * halfToFloat(x->d);
        const auto* q = reinterpret_cast<const std::int8_t*>(w + 2);
        for (int lane = 0; lane < 8; ++lane)
            lanes[lane] = __builtin_fmaf(d, float(laneSum(q, x->q, lane)), lanes[lane]);
    }
    return laneTotal(lanes);
}

float dotKQ8K(TensorType type, const std::uint8_t* w, const Q8KBlock* x, int count)
{
    if (type == TensorType::Q6_K)
        return dotQ6(w, x, count);
    return dotQ45(type == TensorType::Q5_K, w, x, count);
}

}  // namespace runtime::scalar
