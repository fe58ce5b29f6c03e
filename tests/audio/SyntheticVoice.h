#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

// A stand-in for a talker at 16 kHz: a glottal pulse train (its pitch changing from syllable to
// syllable) with a little breath noise, through two formant resonances that also change, in
// syllables of 50–250 ms at varying loudness with pauses between them. Voiced and irregular like
// speech, so neither a noise suppressor takes it for steady noise nor an echo canceller locks onto
// a tone or a rhythm. The same seed gives the same voice; `level` is about its RMS while talking.
namespace SyntheticVoice {

struct Resonator {
    float a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    void tune(float hz, float bandwidth)
    {
        const float r = std::exp(-float(M_PI) * bandwidth / 16000.0f);
        a1 = 2 * r * std::cos(2 * float(M_PI) * hz / 16000.0f);
        a2 = -r * r;
    }
    float step(float x)
    {
        const float y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

inline std::vector<float> speech(std::size_t count, unsigned seed, float level)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> raw(count);
    Resonator first, second;
    float loudness = 0;
    double period = 100;
    double phase = 0;
    std::size_t syllableLeft = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (syllableLeft == 0) {
            syllableLeft = 800 + random() % 3200;
            loudness = random() % 3 == 0 ? 0.0f : 0.3f + float(random() % 100) / 100.0f;
            period = 16000.0 / (100 + random() % 120);
            first.tune(300 + float(random() % 500), 90);
            second.tune(900 + float(random() % 1400), 120);
        }
        --syllableLeft;
        phase += 1;
        float pulse = 0;
        if (phase >= period) {
            phase -= period;
            pulse = 1;
        }
        const float excitation = pulse + 0.05f * noise(random);
        raw[i] = loudness * (first.step(excitation) + 0.5f * second.step(excitation));
    }
    // Scale to the level asked for, measured over the whole signal's talking parts.
    double sum = 0;
    std::size_t talking = 0;
    for (float v : raw) {
        if (v != 0) {
            sum += double(v) * v;
            ++talking;
        }
    }
    const float gain = talking ? level / float(std::sqrt(sum / double(talking))) : 0;
    for (float& v : raw)
        v *= gain;
    return raw;
}

}  // namespace SyntheticVoice
