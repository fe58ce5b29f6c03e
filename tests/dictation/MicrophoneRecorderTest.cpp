/*
 * Checks that the recorder starts without voice processing when the native rate is 16 kHz, keeps
 * every fed microphone sample, and refuses to start with a readable message when the input reports
 * no rate.
 */
#include "dictation/MicrophoneRecorder.h"

#include "TestSupport.h"
#include "platform/fake/FakePlatform.h"

#include <gtest/gtest.h>

namespace {

TEST(MicrophoneRecorder, RecordsSixteenKilohertzAndReportsFailuresInWords)
{
    ScopedTestEnv env;
    FakePlatform fake;
    MicrophoneRecorder microphone;
    fake.audio.nativeRate = 16000;
    QString error;
    ASSERT_TRUE(microphone.start(std::nullopt, &error));
    EXPECT_FALSE(fake.audio.requests.last().voiceProcessing);
    fake.audio.feed(CaptureRequest::Source::Microphone, std::vector<float>(1600, 0.2f));
    fake.audio.feed(CaptureRequest::Source::Microphone, std::vector<float>(400, 0.1f));
    // recordedSince(1600) skips the first 1600 samples, so only the second 400-sample chunk comes
    // back.
    EXPECT_EQ(microphone.recordedSince(1600), std::vector<float>(400, 0.1f));
    EXPECT_EQ(microphone.stop().size(), 2000u);

    fake.audio.nativeRate = 0;
    EXPECT_FALSE(microphone.start(std::nullopt, &error));
    EXPECT_EQ(error, QStringLiteral("No microphone input is available."));
}

}  // namespace
