#include "audio/AudioDevices.h"
#include "audio/AudioRecorder.h"

#include "TestSupport.h"
#include "platform/fake/FakePlatform.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Interleaved frames of a 440 Hz tone at `amplitude`, the same in every channel.
std::vector<float> tone(int frames, int channels, int rate, float amplitude, int offset = 0)
{
    std::vector<float> out(std::size_t(frames) * std::size_t(channels));
    for (int f = 0; f < frames; ++f) {
        const float v = amplitude * float(std::sin(2 * M_PI * 440.0 * double(f + offset) / rate));
        for (int c = 0; c < channels; ++c)
            out[std::size_t(f) * std::size_t(channels) + std::size_t(c)] = v;
    }
    return out;
}

const auto kMic = CaptureRequest::Source::Microphone;

class AudioRecorderTest : public ::testing::Test {
protected:
    ScopedTestEnv env;
    FakePlatform fake;
    AudioRecorder recorder;
};

TEST_F(AudioRecorderTest, FortyEightKilohertzStereoComesOutAsOneThirdMono)
{
    fake.audio.nativeRate = 48000;
    fake.audio.nativeChannels = 2;
    recorder.start(std::nullopt, false);
    const int blocks = 60;
    for (int b = 0; b < blocks; ++b)
        fake.audio.feed(kMic, tone(1024, 2, 48000, 0.5f, b * 1024));
    const std::vector<float> samples = recorder.stop();
    const double expected = blocks * 1024 / 3.0;
    EXPECT_NEAR(double(samples.size()), expected, expected * 0.01);
    // The tone survives the conversion at about its level (RMS of a sine is amplitude / √2).
    const std::vector<float> middle(samples.begin() + 4000, samples.begin() + 16000);
    EXPECT_NEAR(AudioRecorder::normalisedLevel(middle), AudioRecorder::normalisedLevel(tone(12000, 1, 16000, 0.5f)), 0.01);
    EXPECT_EQ(fake.audio.runningCaptures(), 0);
}

TEST_F(AudioRecorderTest, SixteenKilohertzMonoPassesThroughUnchanged)
{
    fake.audio.nativeRate = 16000;
    fake.audio.nativeChannels = 1;
    recorder.start(std::nullopt, false);
    const std::vector<float> block = tone(1024, 1, 16000, 0.3f);
    fake.audio.feed(kMic, block);
    EXPECT_EQ(recorder.drain(), block);
    EXPECT_TRUE(recorder.drain().empty());  // nothing new came in between
    EXPECT_TRUE(recorder.isRecording());
    fake.audio.feed(kMic, block);
    EXPECT_EQ(recorder.stop(), block);
}

TEST_F(AudioRecorderTest, CopySinceReadsTheRecordingSoFarPieceByPieceAndLeavesItWhole)
{
    fake.audio.nativeRate = 16000;
    fake.audio.nativeChannels = 1;
    recorder.start(std::nullopt, false);
    const std::vector<float> first = tone(1024, 1, 16000, 0.3f);
    const std::vector<float> second = tone(512, 1, 16000, 0.2f, 1024);
    fake.audio.feed(kMic, first);
    EXPECT_EQ(recorder.copySince(0), first);
    fake.audio.feed(kMic, second);
    EXPECT_EQ(recorder.copySince(first.size()), second);
    EXPECT_TRUE(recorder.copySince(first.size() + second.size()).empty());
    EXPECT_TRUE(recorder.copySince(1'000'000).empty());
    std::vector<float> whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    EXPECT_EQ(recorder.stop(), whole);  // the copies took nothing away
    EXPECT_TRUE(recorder.copySince(0).empty());
}

TEST_F(AudioRecorderTest, SecondStartKeepsOneCaptureAndAnEmptyBuffer)
{
    fake.audio.nativeRate = 16000;
    recorder.start(std::nullopt, false);
    fake.audio.feed(kMic, std::vector<float>(1024, 0.1f));
    recorder.start(std::nullopt, true);
    EXPECT_EQ(fake.audio.runningCaptures(), 1);
    EXPECT_TRUE(recorder.drain().empty());
    ASSERT_EQ(fake.audio.requests.size(), 2);
    EXPECT_FALSE(fake.audio.requests[0].voiceProcessing);
    EXPECT_TRUE(fake.audio.requests[1].voiceProcessing);
    EXPECT_TRUE(fake.audio.requests[1].deviceID.isEmpty());
}

TEST_F(AudioRecorderTest, RestartingWhileTheCaptureThreadDeliversIsSafe)
{
    // The owner replaces the capture (and its converter) while another thread keeps delivering.
    fake.audio.nativeRate = 44100;
    fake.audio.nativeChannels = 2;
    recorder.start(std::nullopt, false);
    std::atomic<bool> done{false};
    std::thread audioThread([&] {
        const std::vector<float> block = tone(1024, 2, 44100, 0.2f);
        while (!done)
            fake.audio.feed(kMic, block);
    });
    for (int i = 0; i < 200; ++i) {
        recorder.start(std::nullopt, false);
        recorder.drain();
    }
    recorder.stop();
    done = true;
    audioThread.join();
    EXPECT_EQ(fake.audio.runningCaptures(), 0);
}

TEST_F(AudioRecorderTest, StopWithoutStartIsEmpty)
{
    EXPECT_TRUE(recorder.stop().empty());
    EXPECT_TRUE(recorder.drain().empty());
}

TEST_F(AudioRecorderTest, FailuresToStart)
{
    fake.audio.nativeRate = 0;
    try {
        recorder.start(std::nullopt, false);
        FAIL() << "expected noInput";
    } catch (const AudioRecorder::RecorderError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("No microphone input is available."));
    }
    EXPECT_EQ(fake.audio.runningCaptures(), 0);
    EXPECT_FALSE(recorder.isRecording());

    fake.audio.nativeRate = 48000;
    fake.audio.failCapture = QStringLiteral("The sound server refused the recording stream.");
    try {
        recorder.start(std::nullopt, false);
        FAIL() << "expected the server's error";
    } catch (const AudioRecorder::RecorderError& error) {
        EXPECT_EQ(error.description(), fake.audio.failCapture);
    }
}

TEST_F(AudioRecorderTest, ChosenMicrophoneIsUsedAndAnUnknownOneFallsBackToTheDefault)
{
    fake.audio.devices = {{QStringLiteral("alsa_input.usb-headset"), QStringLiteral("Headset"), false},
                          {QStringLiteral("alsa_input.pci"), QStringLiteral("Built-in"), true}};
    recorder.start(QStringLiteral("alsa_input.usb-headset"), false);
    recorder.start(QStringLiteral("unplugged"), false);
    ASSERT_EQ(fake.audio.requests.size(), 2);
    EXPECT_EQ(fake.audio.requests[0].deviceID, QStringLiteral("alsa_input.usb-headset"));
    EXPECT_TRUE(fake.audio.requests[1].deviceID.isEmpty());
    EXPECT_EQ(AudioDevices::inputDevices().size(), 2);
    EXPECT_EQ(AudioDevices::deviceID(QStringLiteral("alsa_input.pci")), QStringLiteral("alsa_input.pci"));
    EXPECT_FALSE(AudioDevices::deviceID(QStringLiteral("unplugged")));
}

TEST_F(AudioRecorderTest, LevelsAreThrottledAndPostedToTheMainThread)
{
    fake.audio.nativeRate = 16000;
    QList<float> levels;
    recorder.setOnLevel([&](float level) { levels << level; });
    recorder.start(std::nullopt, false);
    // 0.01 is −40 dBFS, a third of the way from −55 to −10 dB: below saturation, so a wrong gain
    // on the way shows.
    fake.audio.feed(kMic, std::vector<float>(800, 0.01f));
    fake.audio.feed(kMic, std::vector<float>(800, 0.01f));  // within 45 ms: no level
    EXPECT_TRUE(levels.isEmpty());                           // delivered asynchronously
    QCoreApplication::processEvents();
    ASSERT_EQ(levels.size(), 1);
    EXPECT_NEAR(levels[0], 1.0f / 3.0f, 1e-4f);
    env.scheduler.advance(0.05);
    fake.audio.feed(kMic, std::vector<float>(800, 0.f));
    QCoreApplication::processEvents();
    ASSERT_EQ(levels.size(), 2);
    EXPECT_EQ(levels[1], 0.0f);

    // A level still on its way when the recorder goes away is dropped.
    env.scheduler.advance(0.05);
    auto other = std::make_unique<AudioRecorder>();
    bool called = false;
    other->setOnLevel([&](float) { called = true; });
    other->start(std::nullopt, false);
    fake.audio.feed(kMic, std::vector<float>(800, 0.5f));
    other.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(AudioRecorderLevel, MapsMinus55To0AndMinus10To1)
{
    auto constant = [](double dBFS) { return std::vector<float>(1600, float(std::pow(10.0, dBFS / 20.0))); };
    EXPECT_EQ(AudioRecorder::normalisedLevel(std::vector<float>{}), 0.f);
    EXPECT_NEAR(AudioRecorder::normalisedLevel(constant(-70)), 0.f, 1e-6);
    EXPECT_NEAR(AudioRecorder::normalisedLevel(constant(-55)), 0.f, 1e-4);
    EXPECT_NEAR(AudioRecorder::normalisedLevel(constant(-32.5)), 0.5f, 1e-4);
    EXPECT_NEAR(AudioRecorder::normalisedLevel(constant(-10)), 1.f, 1e-4);
    EXPECT_NEAR(AudioRecorder::normalisedLevel(constant(0)), 1.f, 1e-6);
}

}  // namespace
