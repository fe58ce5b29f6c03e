/*
 * Table test for TranscriptNoiseFilter::apply: bracketed and parenthesised sound tags and short
 * starred asides are removed, whitespace collapses to single spaces, and filler phrases vanish
 * only when they are the whole text.
 */
#include "meetings/TranscriptNoiseFilter.h"

#include <gtest/gtest.h>

namespace {

TEST(TranscriptNoiseFilter, RemovesSoundTagsAndSilencePhrases)
{
    // Each pair is input and expected output; the cases show a phrase such as "Thank you."
    // survives inside longer text.
    const std::pair<const char*, const char*> cases[] = {
        {"[MUSIC] (Applause) hello   world *sighs*", "hello world"},
        {" Thank you. ", ""},
        {"THANK YOU", ""},
        {"(laughs)", "(laughs)"},  // not one of the listed sound words
        {"(Laughter) so funny", "so funny"},
        {"(music playing softly) hi", "hi"},
        {"[BLANK_AUDIO]", ""},
        {"Subtitles by the Amara.org community", ""},
        {"you", ""},
        {"you know what", "you know what"},
        {"Thank you. See you tomorrow.", "Thank you. See you tomorrow."},
        {"line one\n\tline two", "line one line two"},
        {"a *this starred aside is far longer than thirty chars* b", "a *this starred aside is far longer than thirty chars* b"},
        {"[ (Applause) ] .", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(TranscriptNoiseFilter::apply(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

}  // namespace
