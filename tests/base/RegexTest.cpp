#include "base/Regex.h"

#include <gtest/gtest.h>

namespace {

TEST(Regex, IcuSyntaxWorks)
{
    // Inline flags, look-behind, back-reference and a Unicode property class.
    Regex stutter(QStringLiteral("(?i)\\b(\\w+)(\\s+\\1\\b)+"));
    EXPECT_EQ(stutter.replaceAllTemplate(QStringLiteral("I I think the The plan"), QStringLiteral("$1")),
              QStringLiteral("I think the plan"));
    Regex afterDigit(QStringLiteral("(?<=\\d)\\s+(?=\\p{L})"));
    EXPECT_EQ(afterDigit.replaceAllLiteral(QStringLiteral("3  apples"), QString()), QStringLiteral("3apples"));
    EXPECT_FALSE(Regex(QStringLiteral("(")).isValid());
    EXPECT_EQ(Regex(QStringLiteral("(")).replaceAllLiteral(QStringLiteral("x"), QStringLiteral("y")), QStringLiteral("x"));
}

TEST(Regex, ReplacementIsLiteral)
{
    Regex word(QStringLiteral("cost"));
    EXPECT_EQ(word.replaceAllLiteral(QStringLiteral("cost"), QStringLiteral("$1 \\ $0")), QStringLiteral("$1 \\ $0"));
}

TEST(Regex, EscapedUserTextMatchesLiterally)
{
    const QString terms[] = {QStringLiteral("C++"), QStringLiteral("node.js"), QStringLiteral("a|b (c)"),
                             QStringLiteral("$HOME\\x"), QStringLiteral("[x]{2}^"), QStringLiteral("caf\u00e9 \U0001F44D"),
                             QStringLiteral("\\E\\Q")};
    for (const QString& term : terms) {
        Regex r(Regex::escape(term));
        ASSERT_TRUE(r.isValid()) << term.toStdString();
        EXPECT_TRUE(r.matches(term)) << term.toStdString();
        EXPECT_FALSE(r.matches(term + u'x')) << term.toStdString();
    }
    EXPECT_FALSE(Regex(Regex::escape(QStringLiteral("node.js"))).contains(QStringLiteral("nodexjs")));
}

}  // namespace
