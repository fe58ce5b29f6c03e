#include "audio/EchoCanceller.h"

#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kRate = EchoCanceller::kSampleRate;

// Mean power in dB of samples [from, to) seconds.
double powerDb(const std::vector<float>& samples, double from, double to)
{
    const auto begin = std::size_t(from * kRate);
    const auto end = std::min(samples.size(), std::size_t(to * kRate));
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i)
        sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / double(std::max<std::size_t>(end - begin, 1)) + 1e-20);
}

// Runs the two streams through a canceller the way captures deliver them: the far end and the
// microphone in blocks of their own, unequal sizes (20 ms from the output, 1024 frames at 48 kHz
// from the microphone), the far end a little ahead.
std::vector<float> cancel(const std::vector<float>& far, const std::vector<float>& mic)
{
    EchoCanceller canceller;
    EXPECT_TRUE(canceller.isValid());
    std::vector<float> out;
    const std::size_t farBlock = 320;
    const std::size_t micBlock = 341;
    std::size_t fed = 0;
    for (std::size_t at = 0; at < mic.size(); at += micBlock) {
        const std::size_t count = std::min(micBlock, mic.size() - at);
        for (; fed < std::min(far.size(), at + count); fed += farBlock)
            canceller.addFarEnd(far.data() + fed, std::min(farBlock, far.size() - fed));
        canceller.process(mic.data() + at, count, out);
    }
    canceller.flush(out);
    return out;
}

TEST(EchoCancellerTest, RemovesTheComputersSoundLeakingIntoTheMicrophoneAndKeepsTheVoice)
{
    // Twelve seconds: the other side talks for the first nine, and comes back into the microphone
    // 20 dB lower after 60 ms; the user talks from the sixth second on (three seconds of both).
    const std::size_t total = 12 * kRate;
    std::vector<float> far = SyntheticVoice::speech(total, 7, 0.05f);
    std::vector<float> voice = SyntheticVoice::speech(total, 11, 0.025f);
    for (std::size_t i = 0; i < total; ++i) {
        if (i >= 9 * std::size_t(kRate))
            far[i] = 0;
        if (i < 6 * std::size_t(kRate))
            voice[i] = 0;
    }
    const std::size_t delay = 60 * kRate / 1000;
    std::vector<float> mic(total);
    for (std::size_t i = 0; i < total; ++i)
        mic[i] = voice[i] + (i >= delay ? 0.1f * far[i - delay] : 0.0f);

    const std::vector<float> out = cancel(far, mic);
    ASSERT_EQ(out.size(), mic.size());
    // Once adapted, what is left of the echo is at least 20 dB below it.
    EXPECT_LT(powerDb(out, 2, 6), powerDb(mic, 2, 6) - 20);
    // The user's voice alone, after the other side stopped, comes through at its own level.
    EXPECT_NEAR(powerDb(out, 10, 12), powerDb(voice, 10, 12), 3.0);
}

TEST(EchoCancellerTest, WithoutTheComputersSoundTheVoicePassesAndNoSampleIsLost)
{
    const std::vector<float> voice = SyntheticVoice::speech(4 * kRate + 77, 5, 0.03f);
    EchoCanceller canceller;
    std::vector<float> out;
    for (std::size_t at = 0; at < voice.size(); at += 1000)
        canceller.process(voice.data() + at, std::min<std::size_t>(1000, voice.size() - at), out);
    canceller.flush(out);
    EXPECT_FALSE(canceller.hasFarEnd());
    ASSERT_EQ(out.size(), voice.size());
    EXPECT_NEAR(powerDb(out, 1, 4), powerDb(voice, 1, 4), 3.0);
}

}  // namespace
