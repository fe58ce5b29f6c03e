#include "audio/AudioDSP.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr std::size_t kWindow = 1600;  // 0.1 s
constexpr std::size_t kHop = 800;      // 50 ms
constexpr float kSilenceRMS = 0.0025f;
}  // namespace

float AudioDSP::rms(const float* samples, std::size_t count)
{
    if (count == 0)
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return float(std::sqrt(sum / double(count)));
}

std::vector<float> AudioDSP::normalise(const std::vector<float>& samples, float targetPeak, float maxGain)
{
    if (samples.empty())
        return samples;
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    if (!(peak > 0))
        return samples;
    const float gain = std::min(targetPeak / peak, maxGain);
    if (!(gain > 1.05f))
        return samples;
    std::vector<float> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(), [gain](float s) { return s * gain; });
    return out;
}

bool AudioDSP::isSilent(const std::vector<float>& samples)
{
    if (samples.empty())
        return true;
    if (samples.size() < kWindow)
        return rms(samples.data(), samples.size()) < kSilenceRMS;
    float loudest = 0;
    for (std::size_t start = 0; start + kWindow <= samples.size(); start += kHop)
        loudest = std::max(loudest, rms(samples.data() + start, kWindow));
    return loudest < kSilenceRMS;
}
