#include "speech/whisper/VoiceActivity.h"

#include <algorithm>
#include <cmath>

namespace whisper {

namespace {

constexpr std::size_t kFrame = 160;        // 10 ms
constexpr std::size_t kSmoothFrames = 10;  // 100 ms

}  // namespace

std::vector<VoiceActivity::Span> VoiceActivity::split(const float* samples, std::size_t count,
                                                      std::size_t maxSamples)
{
    std::vector<Span> spans;
    if (count == 0)
        return spans;
    maxSamples = std::max(maxSamples, kFrame * kSmoothFrames * 2);

    const std::size_t frames = (count + kFrame - 1) / kFrame;
    std::vector<double> energy(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0;
        const std::size_t end = std::min(count, (f + 1) * kFrame);
        for (std::size_t i = f * kFrame; i < end; ++i)
            sum += double(samples[i]) * samples[i];
        energy[f] = sum / double(end - f * kFrame);
    }
    // Quiet: well below the recording's loud frames (its 90th percentile), with an absolute floor
    // so that a silent recording counts as quiet throughout.
    std::vector<double> sorted = energy;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(frames * 9 / 10), sorted.end());
    const double loud = sorted[frames * 9 / 10];
    const double quiet = std::max(loud * 0.01, 1e-7);

    std::size_t begin = 0;
    while (count - begin > maxSamples) {
        const std::size_t firstFrame = (begin + maxSamples / 2) / kFrame;
        const std::size_t lastFrame = (begin + maxSamples) / kFrame;  // exclusive
        // Longest run of quiet frames inside [firstFrame, lastFrame).
        std::size_t bestStart = 0, bestLength = 0, runStart = firstFrame;
        for (std::size_t f = firstFrame; f <= lastFrame; ++f) {
            const bool isQuiet = f < lastFrame && energy[f] <= quiet;
            if (!isQuiet) {
                if (f - runStart > bestLength) {
                    bestLength = f - runStart;
                    bestStart = runStart;
                }
                runStart = f + 1;
            }
        }
        std::size_t cut;
        if (bestLength > 0) {
            cut = (bestStart + bestLength / 2) * kFrame;
        } else {
            double bestEnergy = INFINITY;
            std::size_t bestFrame = lastFrame - kSmoothFrames;
            for (std::size_t f = firstFrame; f + kSmoothFrames <= lastFrame; ++f) {
                double sum = 0;
                for (std::size_t j = 0; j < kSmoothFrames; ++j)
                    sum += energy[f + j];
                if (sum < bestEnergy) {
                    bestEnergy = sum;
                    bestFrame = f;
                }
            }
            cut = (bestFrame + kSmoothFrames / 2) * kFrame;
        }
        cut = std::clamp(cut, begin + 1, begin + maxSamples);
        spans.push_back({begin, cut});
        begin = cut;
    }
    spans.push_back({begin, count});
    return spans;
}

}  // namespace whisper
