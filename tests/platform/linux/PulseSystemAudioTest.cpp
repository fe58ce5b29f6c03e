#include "DesktopTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioDSP.h"
#include "audio/AudioFileWriter.h"
#include "audio/SystemAudioTap.h"
#include "platform/Platform.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/PulseSounds.h"

#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// The computer's audio against the test sound server: the null sink "tavlo_null" is the default
// output, so whatever another program plays there is what the computer plays.
class PulseSystemAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_SOUND_SERVER();
        Platform platform;
        platform.audio = &audio;
        platform.sounds = &sounds;
        Platform::install(platform);
    }
    void TearDown() override
    {
        tap.stop();
        Platform::install(Platform());
        if (player.state() != QProcess::NotRunning) {
            player.kill();
            player.waitForFinished(5000);
        }
    }

    // Plays a speech clip into the default output from another program.
    bool playClip()
    {
        player.start(QStringLiteral("paplay"), {testDataDir() + QStringLiteral("/audio/synth/synth-051.wav")});
        return player.waitForStarted(5000);
    }

    // Plays a tone lasting `seconds` into the default output from another program: long enough to
    // be still playing however slowly a busy machine starts the tap.
    bool playLongTone(double seconds)
    {
        std::vector<float> samples(std::size_t(seconds * 16000));
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(i) / 16000));
        const QString path = scratch.filePath(QStringLiteral("tone.wav"));
        AudioFileWriter::writeWAV(samples, path);
        player.start(QStringLiteral("paplay"), {path});
        return player.waitForStarted(5000);
    }

    // Whether the tap has heard anything but silence, keeping what it drained in `heard`.
    bool heardSound()
    {
        const std::vector<float> more = tap.drain();
        heard.insert(heard.end(), more.begin(), more.end());
        return !AudioDSP::isSilent(more);
    }

    std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio{connection};
    PulseSounds sounds{connection};
    SystemAudioTap tap;
    QProcess player;
    QTemporaryDir scratch;
    std::vector<float> heard;
};

TEST_F(PulseSystemAudioTest, AClipPlayedOnTheOutputIsCapturedAsSixteenKilohertzMono)
{
    TAVLO_REQUIRE_TESTDATA("audio/synth/synth-051.wav");
    tap.start();
    EXPECT_TRUE(tap.excludesOwnAudio()) << "PulseAudio records each application's playback";
    ASSERT_TRUE(playClip()) << "paplay (pulseaudio-utils) did not start";
    EXPECT_TRUE(waitUntil([&] { return heardSound(); }, 10000));
    ASSERT_TRUE(player.waitForFinished(10000));
    // The whole clip (about 2.2 s) arrives, at 16 kHz.
    EXPECT_TRUE(waitUntil([&] { return (heardSound(), heard.size() > std::size_t(2.2 * 16000)); }, 10000))
        << heard.size() << " samples";
}

TEST_F(PulseSystemAudioTest, AProgramAlreadyPlayingWhenTheTapStartsIsHeard)
{
    // A 2 s clip could end before the tap is up on a busy machine, and then nothing is playing.
    ASSERT_TRUE(playLongTone(30)) << "paplay (pulseaudio-utils) did not start";
    ASSERT_TRUE(waitUntil([] {
        QProcess list;
        list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        return list.waitForFinished(5000) && !list.readAllStandardOutput().trimmed().isEmpty();
    }, 10000)) << "the clip never reached the output";
    tap.start();
    EXPECT_TRUE(waitUntil([&] { return heardSound(); }, 10000));
}

TEST_F(PulseSystemAudioTest, TavlosOwnSoundsAreLeftOutButPlayingFromElsewhereIsHeard)
{
    TAVLO_REQUIRE_TESTDATA("audio/synth/synth-051.wav");
    tap.start();
    ASSERT_TRUE(tap.excludesOwnAudio());
    // The whole output's monitor, beside the tap, sees when our sounds play and when they are over.
    std::atomic<qint64> frames{0};
    std::atomic<qint64> lastLoud{-1};
    std::atomic<int> rate{0};
    CaptureRequest whole;
    whole.source = CaptureRequest::Source::OutputMonitor;
    whole.excludeOwnAudio = false;
    QString error;
    auto monitor = audio.startCapture(
        whole,
        [&](const float* samples, int count, int channels, int sampleRate) {
            rate = sampleRate;
            for (int i = 0; i < count; ++i) {
                if (std::abs(samples[i * channels]) > 0.05f)
                    lastLoud = frames.load() + i;
            }
            frames += count;
        },
        &error);
    ASSERT_TRUE(monitor) << error.toStdString();

    sounds.playAtVolume(QStringLiteral("Ping"), 1.0f);
    sounds.playAtVolume(QStringLiteral("Pop"), 1.0f);
    ASSERT_TRUE(waitUntil([&] { return lastLoud.load() >= 0; }, 10000)) << "the sounds never played";
    // Over on the output (a quiet 0.3 s after them), then half a second more of the tap's audio,
    // longer than any queue between the output and the tap.
    ASSERT_TRUE(waitUntil([&] { return frames.load() - lastLoud.load() > rate.load() * 3 / 10; }, 10000));
    heardSound();
    const std::size_t before = heard.size();
    ASSERT_TRUE(waitUntil([&] { return (heardSound(), heard.size() > before + 8000); }, 10000));
    EXPECT_TRUE(AudioDSP::isSilent(heard)) << "our own sounds reached the tap";

    ASSERT_TRUE(playClip()) << "paplay (pulseaudio-utils) did not start";
    EXPECT_TRUE(waitUntil([&] { return heardSound(); }, 10000)) << "another program's sound is heard";
}

}  // namespace
