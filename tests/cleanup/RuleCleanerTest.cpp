#include "cleanup/CommonWords.h"
#include "cleanup/RuleCleaner.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << "«" << c.input << "»";
}

QString q(const char* s)
{
    return QString::fromUtf8(s);
}

// Readable failure messages without touching how other tests print QString.
std::string u8(const QString& s)
{
    return s.toStdString();
}

class CleanTest : public testing::TestWithParam<TextCase> {};

TEST_P(CleanTest, GivesTheTidyText)
{
    EXPECT_EQ(u8(RuleCleaner::clean(q(GetParam().input))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CleanTest,
    testing::Values(TextCase{"um, so I think uh we should go", "So I think we should go"},
                    TextCase{"um so the plan is ready", "So the plan is ready"},
                    TextCase{"ummm, hmm, erm the plan mhm works", "The plan works"},
                    TextCase{"the the plan is is good", "The plan is good"},
                    TextCase{"the plan was was good", "The plan was was good"},
                    TextCase{"I, I think so", "I think so"},
                    TextCase{"hello , world ,.", "Hello, world."},
                    TextCase{"wait...", "Wait."},
                    TextCase{"really!!! yes", "Really! Yes"},
                    TextCase{", hello ,", "Hello"},
                    TextCase{"i think i'm right about pi on my iPhone", "I think I'm right about pi on my iPhone"},
                    TextCase{"so i’m in, i said", "So I’m in, I said"},
                    TextCase{"first line  \n  second   line", "First line\nSecond line"},
                    TextCase{"umbrella and hmmm", "Umbrella and"},
                    TextCase{"", ""}));

// A full stop inside a word must not start a sentence: these appear in every dictation about
// code or the web, and "Node.Js" would be typed into the editor.
INSTANTIATE_TEST_SUITE_P(
    FullStopsInsideWords, CleanTest,
    testing::Values(TextCase{"install node.js first", "Install node.js first"},
                    TextCase{"e.g. this one", "E.g. This one"},
                    TextCase{"go to example.com now. then stop", "Go to example.com now. Then stop"},
                    TextCase{"version 3.5 works", "Version 3.5 works"},
                    TextCase{"done.", "Done."}));

TEST(CapitaliseSentences, FollowsSentenceEndsQuotesAndLineBreaks)
{
    const TextCase cases[] = {
        {"hello. world! how? fine", "Hello. World! How? Fine"},
        {"one\ntwo", "One\nTwo"},
        {"said. \"yes\" and (maybe)", "Said. \"Yes\" and (maybe)"},
        {"ok. “quoted” text", "Ok. “Quoted” text"},
        {"3 apples", "3 apples"},
        {"ok. 3 apples", "Ok. 3 apples"},
        {"éa. ßtraße", "Éa. SStraße"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(u8(RuleCleaner::capitaliseSentences(q(c.input))), c.expected);
}

struct CommandCase {
    const char* input;
    const char* text;
    bool pressEnter;
};

TEST(ApplyVoiceCommands, ExecutesSpokenCommands)
{
    const CommandCase cases[] = {
        {"Send it now press enter", "Send it now", true},
        {"Send it now, and press return.", "Send it now", true},
        {"send it PRESS ENTER", "send it", true},
        {"press enter the code", "press enter the code", false},
        {"press enter and go", "press enter and go", false},
        {"I like cats. I like dogs, scratch that. I like birds.", "I like cats. I like birds.", false},
        {"Scratch that", "", false},
        {"One. Two, scratch that. Three, scratch that. Four", "One. Four", false},
        {"first line\nsecond scratch that third", "first line\n third", false},
        {"Dear Sam, new paragraph thanks for the note", "Dear Sam\n\nthanks for the note", false},
        {"one new line two", "one\ntwo", false},
        {"done. new line next", "done.\nnext", false},
        {"  \tpadded\t ", "padded", false},
    };
    for (const CommandCase& c : cases) {
        const auto result = RuleCleaner::applyVoiceCommands(q(c.input));
        EXPECT_EQ(u8(result.text), c.text);
        EXPECT_EQ(result.commands.pressEnter, c.pressEnter) << c.input;
    }
}

TEST(ApplyVoiceCommands, ParagraphThenCleanCapitalises)
{
    const auto result = RuleCleaner::applyVoiceCommands(q("Dear Sam, new paragraph thanks for the note"));
    EXPECT_EQ(u8(RuleCleaner::clean(result.text)), "Dear Sam\n\nThanks for the note");
}

struct ToneCase {
    StyleTone tone;
    const char* input;
    const char* expected;
};

TEST(ApplyTone, AdjustsCapitalsAndFinalFullStop)
{
    const ToneCase cases[] = {
        {StyleTone::casual, "See you soon.", "See you soon"},
        {StyleTone::casual, "One. Two. Three. Four.", "One. Two. Three. Four."},
        {StyleTone::casual, "One. Two. Three.", "One. Two. Three"},
        {StyleTone::casual, "Wait...", "Wait..."},
        {StyleTone::casual, "Line one.\nLine two.", "Line one.\nLine two."},
        {StyleTone::casual, "see node.js", "See node.js"},
        {StyleTone::formal, "thanks for the update", "Thanks for the update."},
        {StyleTone::formal, "thanks", "Thanks"},
        {StyleTone::formal, "see you (soon)", "See you (soon)"},
        {StyleTone::formal, "are you coming?", "Are you coming?"},
        {StyleTone::formal, "we need 3 of 10", "We need 3 of 10."},
        {StyleTone::formal, "one two\nthree four", "One two\nThree four"},
        {StyleTone::veryCasual, "Thanks for the update. See you tomorrow.", "thanks for the update. see you tomorrow"},
        {StyleTone::veryCasual, "OK see you", "OK see you"},
        {StyleTone::veryCasual, "I think so", "I think so"},
        {StyleTone::veryCasual, "Paris is nice.", "Paris is nice"},
        {StyleTone::veryCasual, "Thanks, Sam. A plan...", "thanks, Sam. a plan..."},
        {StyleTone::veryCasual, "you.\nThanks", "you.\nThanks"},
        {StyleTone::formal, " \n\t ", ""},
        {StyleTone::veryCasual, "   ", ""},
    };
    for (const ToneCase& c : cases)
        EXPECT_EQ(u8(RuleCleaner::applyTone(q(c.input), c.tone)), c.expected) << c.input;
}

TEST(CommonWords, HoldsTheListOnce)
{
    EXPECT_EQ(CommonWords::set().size(), 154);
    EXPECT_TRUE(CommonWords::contains(QStringLiteral("Yesterday")));
    EXPECT_TRUE(CommonWords::contains(QStringLiteral("finally")));
    EXPECT_FALSE(CommonWords::contains(QStringLiteral("paris")));
}

}  // namespace
