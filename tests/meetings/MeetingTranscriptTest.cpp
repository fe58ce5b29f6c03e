#include "meetings/MeetingTranscript.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::size_t kSecond = 16000;

// Loud everywhere except quiet stretches [from, to) in samples.
std::vector<float> loudExcept(std::size_t count, std::initializer_list<std::pair<std::size_t, std::size_t>> quiet,
                              float quietLevel = 0.0f)
{
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = (i % 2 ? 0.5f : -0.5f);
    for (const auto& [from, to] : quiet)
        for (std::size_t i = from; i < to && i < count; ++i)
            samples[i] = (i % 2 ? quietLevel : -quietLevel);
    return samples;
}

TEST(QuietSplitPoint, CutsAtTheMiddleOfTheQuietestWindowWithinThreeSecondsOf22)
{
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::size_t expected;
    };
    const std::size_t target = 352'000;
    const Case cases[] = {
        // A pause from 20.9 s to 21.3 s holds two whole windows (20.9 s and 21.0 s, on the 0.1 s
        // steps from 19.0 s); the earlier wins, so the cut is at 21.05 s.
        {"pause around 21 s", loudExcept(400'000, {{334'400, 340'800}}), 334'400 + 2'400},
        // Even loudness: the first window (19.0 s) wins the tie; the cut is 19.15 s.
        {"no pause: earliest window", loudExcept(400'000, {}), 304'000 + 2'400},
        // A pause at the very end: the last window starts at 24.6 s (it must end 0.3 s before the
        // end), so the cut is at 24.75 s.
        {"pause at the end", loudExcept(400'000, {{394'000, 400'000}}), 393'600 + 2'400},
        // Silence beyond 3 s of the target is not considered.
        {"pause too early", loudExcept(400'000, {{200'000, 300'000}}), 304'000 + 2'400},
        // Two equally quiet pauses: the earlier wins.
        {"tie between pauses", loudExcept(400'000, {{320'000, 324'800}, {368'000, 372'800}}), 320'000 + 2'400},
        // Softer speech counts as a pause when nothing is quieter.
        {"soft beats loud", loudExcept(400'000, {{320'000, 324'800}}, 0.1f), 320'000 + 2'400},
        // Too short for any window: the target, clamped.
        {"short buffer", std::vector<float>(9'000, 0.1f), 9'000},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        const std::size_t cut = MeetingTranscript::quietSplitPoint(c.samples, target);
        EXPECT_EQ(cut, c.expected) << c.name;
    }
    // Every cut of a 25 s buffer lies between 19.15 s and 24.85 s.
    for (std::size_t quiet = 0; quiet + 4'800 <= 400'000; quiet += 37'000) {
        const std::size_t cut = MeetingTranscript::quietSplitPoint(loudExcept(400'000, {{quiet, quiet + 4'800}}), target);
        EXPECT_GE(cut, std::size_t(19.15 * kSecond)) << quiet;
        EXPECT_LE(cut, std::size_t(24.85 * kSecond)) << quiet;
    }
}

Meeting::Segment segment(const char* speaker, double start, const char* text)
{
    return Meeting::Segment{QStringLiteral("id-%1-%2").arg(QString::fromUtf8(speaker)).arg(start), start,
                            QString::fromUtf8(speaker), QString::fromUtf8(text)};
}

TEST(DedupeEcho, DropsMicrophoneSegmentsThatRepeatTheOtherSide)
{
    struct Case {
        const char* name;
        QList<Meeting::Segment> input;
        QStringList keptIDs;
    };
    const Case cases[] = {
        {"same words 25 s apart",
         {segment("Others", 15, "Let's ship it on Friday."), segment("Me", 40, "let's ship it, on friday")},
         {"id-Others-15"}},
        {"same words 30 s apart stay",
         {segment("Others", 10, "Let's ship it on Friday."), segment("Me", 40, "let's ship it, on friday")},
         {"id-Others-10", "id-Me-40"}},
        {"one word inside three",
         {segment("Others", 0, "budget looks fine"), segment("Me", 5, "Budget!")},
         {"id-Others-0"}},
        {"three words, one shared (1/3) stay",
         {segment("Others", 0, "budget"), segment("Me", 5, "budget needs work")},
         {"id-Others-0", "id-Me-5"}},
        {"exactly 60 % stays",
         {segment("Others", 0, "a b c"), segment("Me", 1, "a b c d e")},
         {"id-Others-0", "id-Me-1"}},
        {"over 60 % goes",
         {segment("Others", 0, "a b c d"), segment("Me", 1, "a b c d e")},
         {"id-Others-0"}},
        {"repeated words count once",
         {segment("Others", 0, "yes"), segment("Me", 1, "yes yes yes no")},
         {"id-Others-0", "id-Me-1"}},
        {"video is never compared",
         {segment("Video", 0, "hello there"), segment("Me", 1, "hello there")},
         {"id-Video-0", "id-Me-1"}},
        {"no words always stays",
         {segment("Others", 0, "..."), segment("Me", 1, "...")},
         {"id-Others-0", "id-Me-1"}},
        {"order kept, other speakers kept",
         {segment("Me", 0, "first"), segment("Guest", 1, "first"), segment("Others", 2, "something else")},
         {"id-Me-0", "id-Guest-1", "id-Others-2"}},
    };
    for (const Case& c : cases) {
        QStringList kept;
        for (const Meeting::Segment& s : MeetingTranscript::dedupeEcho(c.input))
            kept << s.id;
        EXPECT_EQ(kept, c.keptIDs) << c.name;
    }
}

}  // namespace
