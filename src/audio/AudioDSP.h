#pragma once

#include <cstddef>
#include <vector>

// Stateless operations on 16 kHz mono samples, shared by dictation and meeting notes.
namespace AudioDSP {

// What every caller passes: raise a recording until its peak reaches 0.6, by at most 16 times.
inline constexpr float kTargetPeak = 0.6f;
inline constexpr float kMaxGain = 16.0f;

// Amplifies `samples` so that the peak reaches `targetPeak`, with the gain capped at `maxGain`.
// Only ever amplifies: a recording already at or above the target, a boost of 5 % or less, an
// empty or an all-zero recording come back unchanged.
std::vector<float> normalise(const std::vector<float>& samples, float targetPeak = kTargetPeak,
                             float maxGain = kMaxGain);

// Whether a recording holds nothing louder than about −52 dBFS: the loudest 0.1 s window (hop
// 50 ms) has an RMS below 0.0025. Under 0.1 s the whole recording is measured; empty is silent.
bool isSilent(const std::vector<float>& samples);

// Root mean square of `count` samples (0 for none).
float rms(const float* samples, std::size_t count);

}  // namespace AudioDSP
