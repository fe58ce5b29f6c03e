#include "cleanup/Personalizer.h"

#include "base/Regex.h"

#include <gtest/gtest.h>

namespace {

QString q(const char* s)
{
    return QString::fromUtf8(s);
}

std::string u8(const QString& s)
{
    return s.toStdString();
}

Personalizer::Term term(const char* t, const char* heardAs = nullptr, qint64 uses = 0)
{
    return {q(t), heardAs ? std::optional<QString>(q(heardAs)) : std::nullopt, uses};
}

TEST(PersonalizerNormalize, KeepsOnlyWordsInLowerCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"My  Address.", "my address"},
        {"node.js", "node js"},
        {"e-mail—now!", "e mail now"},
        {"Café crème 42", "café crème 42"},
        {"...", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(u8(Personalizer::normalize(q(in))), out) << in;
}

TEST(PersonalizerPhrasePattern, MatchesWholeWordsWithAnySeparator)
{
    struct Case {
        const char* phrase;
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"cube and eighties", "we deployed cube, and Eighties today", true},
        {"cube and eighties", "we deployed cube-and  eighties", true},
        {"shivaun", "the shivauns came", false},
        {"shivaun", "Shivaun came", true},
        {"C++", "I write C++ daily", true},
        {"C++", "I write C daily", false},
        {"node.js", "install nodexjs", false},
        {"node.js", "install node.js.", true},
        {"東京", "行く 東京。", true},
        {"東京", "行く東京へ", false},
        {"tokyo", "tokyo2", false},
        // No word at all: must not match the empty string between every two characters.
        {"-", "a b c", false},
        {" - - ", "a-b", false},
        {"!!", "wow!!", false},
    };
    for (const Case& c : cases) {
        const Regex pattern(Personalizer::phrasePattern(q(c.phrase)), Regex::CaseInsensitive);
        ASSERT_TRUE(pattern.isValid()) << c.phrase;
        EXPECT_EQ(pattern.contains(q(c.text)), c.found) << c.phrase << " in " << c.text;
    }
}

TEST(PersonalizerDictionary, RewritesVariantsAndTerms)
{
    const Personalizer p({term("Kubernetes", "cube and eighties, cooper netties"), term("PostgreSQL"),
                          term("Will", "wil"), term("Sh$1 \\x", "shone"), term("Siobhan", "shivaun"),
                          term("arrow", " - ")},
                         {});
    const std::pair<const char*, const char*> cases[] = {
        {"we deployed cube and eighties today", "we deployed Kubernetes today"},
        {"we deployed cube, and Eighties today", "we deployed Kubernetes today"},
        {"we use Cooper Netties now", "we use Kubernetes now"},
        {"KUBERNETES and postgresql", "Kubernetes and PostgreSQL"},
        {"will you come, wil", "will you come, Will"},
        {"it shone", "it Sh$1 \\x"},
        {"shivauns and shivaun", "shivauns and Siobhan"},
        {"a - b", "a - b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(u8(p.applyDictionary(q(in))), out) << in;
}

TEST(PersonalizerDictionary, LaterEntriesSeeEarlierReplacements)
{
    const Personalizer p({term("alpha", "first"), term("Beta", "alpha")}, {});
    EXPECT_EQ(u8(p.applyDictionary(q("first"))), "Beta");
}

TEST(PersonalizerSnippets, WholeDictationIsTheExpansion)
{
    const Personalizer p({}, {{q("my address"), q("1 Main Street")}});
    const auto marked = p.markSnippets(q("My address."));
    ASSERT_TRUE(marked.whole.has_value());
    EXPECT_EQ(u8(*marked.whole), "1 Main Street");
    EXPECT_EQ(u8(marked.text), "My address.");
    EXPECT_TRUE(marked.expansions.isEmpty());
}

TEST(PersonalizerSnippets, LongestTriggerFirstAndTokensInOrder)
{
    const Personalizer p({}, {{q("address"), q("Main Street")},
                              {q("my address"), q("1 Main Street, Springfield")},
                              {q("sig"), q("Best, $1 Sam")}});
    const auto marked = p.markSnippets(q("please send my address and my sig"));
    EXPECT_FALSE(marked.whole.has_value());
    EXPECT_EQ(u8(marked.text), "please send \u27E61\u27E7 and my \u27E62\u27E7");
    ASSERT_EQ(marked.expansions.size(), 2);
    EXPECT_EQ(u8(marked.expansions.value(Personalizer::token(1))), "1 Main Street, Springfield");
    EXPECT_EQ(u8(Personalizer::expand(marked.text, marked.expansions)),
              "please send 1 Main Street, Springfield and my Best, $1 Sam");
}

TEST(PersonalizerSnippets, NothingMatchesAnEmptyText)
{
    const Personalizer p({}, {{q("..."), q("dots")}, {q("hi"), q("Hello")}});
    const auto marked = p.markSnippets(QString());
    EXPECT_FALSE(marked.whole.has_value());
    EXPECT_TRUE(marked.text.isEmpty());
    EXPECT_TRUE(marked.expansions.isEmpty());
}

TEST(PersonalizerVocabulary, MostUsedFirstStable)
{
    const Personalizer same({term("a"), term("b"), term("c")}, {});
    EXPECT_EQ(same.vocabulary(), (QStringList{"a", "b", "c"}));
    const Personalizer used({term("a", nullptr, 1), term("b", nullptr, 5), term("c", nullptr, 1)}, {});
    EXPECT_EQ(used.vocabulary(), (QStringList{"b", "a", "c"}));
}

TEST(PersonalizerFrom, TakesStoreLikeRecords)
{
    struct Entry {
        QString term;
        QString heardAs;
        int useCount;
    };
    struct Snip {
        QString trigger;
        QString expansion;
    };
    const auto p = Personalizer::from(QList<Entry>{{q("Zed"), q("said"), 2}, {q("Ann"), QString(), 3}},
                                      QList<Snip>{{q("sig"), q("Sam")}});
    EXPECT_EQ(p.vocabulary(), (QStringList{"Ann", "Zed"}));
    EXPECT_FALSE(p.dictionary().at(1).heardAs.has_value());
    EXPECT_EQ(u8(p.applyDictionary(q("he said"))), "he Zed");
}

}  // namespace
