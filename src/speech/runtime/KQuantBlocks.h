#pragma once

#include "speech/runtime/TensorType.h"

#include <cstddef>
#include <cstdint>

// The K-quant super-blocks, as ggml lays them out: 256 values each, little-endian, packed without
// padding (so a block may start at any byte). Every kernel level decodes them by these rules.
//
// Q4_K, 144 bytes: F16 d, F16 dmin, 12 bytes of scales, 128 bytes of 4-bit values.
//   Eight sub-blocks of 32 values, each with a 6-bit scale sc[j] and a 6-bit minimum m[j] packed
//   into the 12 bytes (see scaleMin). Value i of sub-block j is d·sc[j]·q − dmin·m[j], where the
//   values come in four runs of 64: run r holds sub-blocks 2r and 2r+1 in the low and high
//   nibbles of the same 32 bytes qs[32r … 32r+31].
// Q5_K, 176 bytes: F16 d, F16 dmin, 12 bytes of scales, 32 bytes qh, 128 bytes qs.
//   As Q4_K with a fifth bit: the value at position l of sub-block j (l < 32) adds 16 when bit j of
//   qh[l] is set.
// Q6_K, 210 bytes: 128 bytes ql (low 4 bits), 64 bytes qh (high 2 bits), 16 int8 scales, F16 d.
//   Sixteen sub-blocks of 16 values. The 256 values come in two halves of 128; in half h, with
//   ql' = ql + 64h, qh' = qh + 32h, sc' = scales + 8h and l < 32, the values at 128h + l + 32k
//   (k = 0…3) are d·sc'[l/16 + 2k]·(q − 32), where q takes its low 4 bits from ql'[l] (k = 0),
//   ql'[l + 32] (k = 1), the high nibbles of ql'[l] (k = 2) and of ql'[l + 32] (k = 3), and its
//   high 2 bits from bits 2k, 2k+1 of qh'[l].
namespace runtime::kq {

constexpr std::size_t kQ4KBytes = 2 + 2 + 12 + 128;
constexpr std::size_t kQ5KBytes = 2 + 2 + 12 + 32 + 128;
constexpr std::size_t kQ6KBytes = 128 + 64 + 16 + 2;

// Internal linkage on purpose: the kernels of the wider instruction sets include this too, and a
// shared out-of-line copy compiled for one of them could end up in the portable code.
namespace {

// The 6-bit scale and minimum of sub-block j (0…7) from the 12 scale bytes of a Q4_K or Q5_K
// block: bytes 0–3 hold the scales of sub-blocks 0–3 in their low 6 bits, bytes 4–7 the minimums;
// sub-blocks 4–7 take their low 4 bits from the nibbles of bytes 8–11 (scale low, minimum high)
// and their top 2 bits from the top bits of bytes 0–3 (scales) and 4–7 (minimums).
inline void scaleMin(int j, const std::uint8_t* q, int& scale, int& min)
{
    if (j < 4) {
        scale = q[j] & 63;
        min = q[j + 4] & 63;
    } else {
        scale = (q[j + 4] & 0x0f) | ((q[j - 4] >> 6) << 4);
        min = (q[j + 4] >> 4) | ((q[j] >> 6) << 4);
    }
}

}  // namespace

// A Q4_K or Q5_K super-block's 256 values (0…15 or 0…31) in order, with its eight 6-bit scales
// and minimums: value i belongs to sub-block i / 32.
void decodeQ45(bool fifthBit, const std::uint8_t* block, std::uint8_t* values, int* scales, int* mins);
// A Q6_K super-block's 256 values (0…63, before the offset of 32) in order: value i belongs to
// sub-block i / 16.
void decodeQ6(const std::uint8_t* block, std::uint8_t* values);

// Decodes `count` values (a multiple of 256) of a K type starting at `data`.
void dequantize(TensorType type, const std::uint8_t* data, float* out, std::size_t count);
// Encodes `count` values (a multiple of 256) in a K type.
void quantize(TensorType type, const float* values, std::uint8_t* out, std::size_t count);

}  // namespace runtime::kq
