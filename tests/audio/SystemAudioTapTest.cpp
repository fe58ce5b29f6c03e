#include "audio/AudioRecorder.h"
#include "audio/EchoCanceller.h"
#include "audio/SystemAudioTap.h"

#include "SyntheticVoice.h"
#include "TestSupport.h"
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

const auto kOutput = CaptureRequest::Source::OutputMonitor;
const auto kMic = CaptureRequest::Source::Microphone;

double powerDb(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    to = std::min(to, samples.size());
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / double(std::max<std::size_t>(to - from, 1)) + 1e-20);
}

class SystemAudioTapTest : public ::testing::Test {
protected:
    ScopedTestEnv env;
    FakePlatform fake;
    SystemAudioTap tap;
};

TEST_F(SystemAudioTapTest, TheComputersStereoOutputComesOutAsSixteenKilohertzMono)
{
    fake.audio.nativeRate = 48000;
    fake.audio.nativeChannels = 2;
    tap.start();
    ASSERT_EQ(fake.audio.requests.size(), 1);
    EXPECT_EQ(fake.audio.requests[0].source, kOutput);
    EXPECT_TRUE(fake.audio.requests[0].excludeOwnAudio);
    EXPECT_TRUE(tap.excludesOwnAudio());

    std::vector<float> block(2 * 960, 0.25f);
    for (int i = 0; i < 50; ++i)
        fake.audio.feed(kOutput, block);
    const std::vector<float> first = tap.drain();
    EXPECT_GT(first.size(), 15000u);
    EXPECT_TRUE(tap.drain().empty());
    fake.audio.feed(kOutput, block);
    tap.stop();
    EXPECT_EQ(fake.audio.runningCaptures(), 0);
    // What came before the stop is kept until drained, with what the converter held back.
    EXPECT_NEAR(double(first.size() + tap.drain().size()), 51 * 320, 2);
}

TEST_F(SystemAudioTapTest, StartingTwiceKeepsOneCaptureAndStoppingWithoutStartDoesNothing)
{
    tap.stop();
    EXPECT_FALSE(tap.isRunning());
    tap.start();
    tap.start();
    EXPECT_EQ(fake.audio.runningCaptures(), 1);
    fake.audio.perApplicationCapture = false;
    tap.start();
    EXPECT_TRUE(tap.isRunning());
    EXPECT_FALSE(tap.excludesOwnAudio());
}

TEST_F(SystemAudioTapTest, AFailureNamesTheStepAndTheServersWordsAndLeavesNothingRunning)
{
    fake.audio.failCapture = QStringLiteral("The computer's audio output cannot be recorded.");
    try {
        tap.start();
        FAIL() << "started";
    } catch (const SystemAudioTap::TapError& error) {
        EXPECT_EQ(error.step(), QStringLiteral("start"));
        EXPECT_EQ(error.description(),
                  QStringLiteral("Couldn't capture system audio (start). The computer's audio output cannot be recorded. "
                                 "Check that the sound server (PulseAudio or PipeWire) is running."));
    }
    EXPECT_FALSE(tap.isRunning());
    tap.stop();
    EXPECT_EQ(fake.audio.runningCaptures(), 0);
}

// The meeting wiring: the microphone in meeting mode takes what the tap hears as its far end.
TEST_F(SystemAudioTapTest, TheTapFeedsTheMeetingMicrophonesEchoCanceller)
{
    fake.audio.nativeRate = 16000;
    fake.audio.nativeChannels = 1;
    AudioRecorder dictation;
    dictation.start(std::nullopt, false);
    EXPECT_EQ(dictation.echoCanceller(), nullptr);
    dictation.stop();

    AudioRecorder mic;
    mic.start(std::nullopt, true);
    tap.start();
    ASSERT_NE(mic.echoCanceller(), nullptr);
    tap.setEchoCanceller(mic.echoCanceller());

    // Eight seconds of the other side, heard again by the microphone 20 dB lower, 20 ms later.
    const std::size_t total = 8 * 16000;
    const std::vector<float> far = SyntheticVoice::speech(total, 3, 0.05f);
    std::vector<float> leak(total, 0.0f);
    for (std::size_t i = 320; i < total; ++i)
        leak[i] = 0.1f * far[i - 320];
    for (std::size_t at = 0; at < total; at += 320) {
        fake.audio.feed(kOutput, std::vector<float>(far.begin() + std::ptrdiff_t(at), far.begin() + std::ptrdiff_t(at + 320)));
        fake.audio.feed(kMic, std::vector<float>(leak.begin() + std::ptrdiff_t(at), leak.begin() + std::ptrdiff_t(at + 320)));
    }
    EXPECT_TRUE(mic.echoCanceller()->hasFarEnd());
    const std::vector<float> heard = mic.stop();
    EXPECT_EQ(tap.drain().size(), total);
    ASSERT_GE(heard.size(), total - 160);
    EXPECT_LT(powerDb(heard, 3 * 16000, total), powerDb(leak, 3 * 16000, total) - 20);
}

}  // namespace
