/*
 * Checks the synthesized alert sounds. Each named sound renders a repeatable float buffer of
 * bounded length and level, with quiet edges. The WAV writer and reader round-trip that buffer as
 * 16-bit mono PCM.
 */
#include "platform/linux/SoundSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(SoundSynth, EveryNamedSoundIsShortAudibleAndBounded)
{
    const QStringList names = SoundSynth::names();
    for (const char* needed : {"Tink", "Pop", "Bottle", "Funk", "Morse", "Basso", "Glass", "Ping", "beep"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(needed))) << needed;
    for (const QString& name : names) {
        const std::vector<float> samples = SoundSynth::render(name);
        // Length in seconds is the sample count divided by sampleRate, and it must lie strictly
        // between 0.05 and 1.
        const double seconds = double(samples.size()) / SoundSynth::sampleRate;
        EXPECT_GT(seconds, 0.05) << name.toStdString();
        EXPECT_LT(seconds, 1.0) << name.toStdString();
        float peak = 0;
        for (float s : samples)
            peak = std::max(peak, std::abs(s));
        // The largest absolute sample must exceed 0.1 and stay at or below 0.5.
        EXPECT_GT(peak, 0.1f) << name.toStdString();
        EXPECT_LE(peak, 0.5f) << name.toStdString();
        // Edges fade, so starting and stopping does not click.
        EXPECT_LT(std::abs(samples.front()), 0.01f) << name.toStdString();
        EXPECT_LT(std::abs(samples.back()), 0.02f) << name.toStdString();
    }
}

TEST(SoundSynth, SoundsDifferAndRepeatExactly)
{
    EXPECT_EQ(SoundSynth::render("Blow"), SoundSynth::render("Blow"));
    EXPECT_NE(SoundSynth::render("Tink"), SoundSynth::render("Pop"));
    // An unknown name renders no samples at all, rather than a default sound.
    EXPECT_TRUE(SoundSynth::render("NoSuchSound").empty());
}

TEST(SoundSynth, WavHeaderDescribesSixteenBitMono)
{
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 1.5f};
    const QByteArray wav = SoundSynth::wav(samples);
    // The size is the 44-byte header plus 2 bytes for each of the four samples.
    ASSERT_EQ(wav.size(), 44 + 8);
    EXPECT_EQ(wav.left(4), "RIFF");
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.mid(36, 4), "data");
    // Rebuilds a signed 16-bit sample from its low byte and high byte, in little-endian order.
    const auto sample = [&](int i) { return qint16(quint8(wav[44 + 2 * i]) | (quint8(wav[45 + 2 * i]) << 8)); };
    // 0.5 becomes 16384 and -0.5 becomes -16384, while 1.5 is held at 32767.
    EXPECT_EQ(sample(1), 16384);
    EXPECT_EQ(sample(2), -16384);
    EXPECT_EQ(sample(3), 32767) << "clipped, not wrapped";
}

TEST(SoundSynth, InstalledFilesReadBackAsWritten)
{
    const std::vector<float> made = SoundSynth::render("Pop");
    const std::vector<float> read = SoundSynth::fromWav(SoundSynth::wav(made));
    ASSERT_EQ(read.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i)
        ASSERT_NEAR(read[i], made[i], 1.0 / 32000) << i;
    // A header without chunks, a file cut at 40 bytes and empty input each decode to an empty
    // buffer.
    EXPECT_TRUE(SoundSynth::fromWav(QByteArray("RIFF\x04\x00\x00\x00WAVE")).empty());
    EXPECT_TRUE(SoundSynth::fromWav(SoundSynth::wav(made).left(40)).empty()) << "cut short";
    EXPECT_TRUE(SoundSynth::fromWav(QByteArray()).empty());
}

}  // namespace
