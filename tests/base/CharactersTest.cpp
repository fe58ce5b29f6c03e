#include "base/Characters.h"
#include "base/Collation.h"

#include <gtest/gtest.h>

namespace {

// "e" + combining acute, a thumbs-up with a skin tone, a family joined with zero-width joiners,
// and a flag: each is one character of several UTF-16 units.
const QString kCombining = QStringLiteral("e\u0301");
const QString kThumb = QStringLiteral("\U0001F44D\U0001F3FD");
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
const QString kFlag = QStringLiteral("\U0001F1E9\U0001F1EA");

TEST(Characters, CountsUserPerceivedCharacters)
{
    struct Case {
        QString text;
        int count;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("caf") + kCombining, 4},
        {kThumb + kFamily + kFlag, 3},
        {QStringLiteral("a\r\nb"), 3},  // CR LF is one character
    };
    for (const Case& c : cases)
        EXPECT_EQ(Characters::count(c.text), c.count) << c.text.toStdString();
}

TEST(Characters, CutsNeverSplitACharacter)
{
    const QString text = QStringLiteral("ab") + kThumb + kCombining + kFamily + QStringLiteral("z");
    EXPECT_EQ(Characters::prefix(text, 3), QStringLiteral("ab") + kThumb);
    EXPECT_EQ(Characters::prefix(text, 4), QStringLiteral("ab") + kThumb + kCombining);
    EXPECT_EQ(Characters::prefix(text, 99), text);
    EXPECT_EQ(Characters::prefix(text, 0), QString());
    EXPECT_EQ(Characters::suffix(text, 2), kFamily + QStringLiteral("z"));
    EXPECT_EQ(Characters::last(text), QStringLiteral("z"));
    EXPECT_EQ(Characters::last(kFlag), kFlag);

    // Unit-bounded cut: 3 units would end inside the thumb's surrogate pairs.
    EXPECT_EQ(Characters::prefixWithinUnits(text, 3), QStringLiteral("ab"));
    EXPECT_EQ(Characters::prefixWithinUnits(text, 6), QStringLiteral("ab") + kThumb);
    EXPECT_EQ(Characters::prefixWithinUnits(text, 7), QStringLiteral("ab") + kThumb);  // inside e + accent
    EXPECT_EQ(Characters::prefixWithinUnits(text, 8), QStringLiteral("ab") + kThumb + kCombining);
}

TEST(Collation, OrdersCaseInsensitivelyByLocale)
{
    EXPECT_LT(Collation::compareCaseInsensitive(QStringLiteral("apple"), QStringLiteral("Banana")), 0);
    EXPECT_GT(Collation::compareCaseInsensitive(QStringLiteral("cherry"), QStringLiteral("Banana")), 0);
    EXPECT_EQ(Collation::compareCaseInsensitive(QStringLiteral("GitHub"), QStringLiteral("github")), 0);
    EXPECT_LT(Collation::compareCaseInsensitive(QStringLiteral("\u00e9clair"), QStringLiteral("fig")), 0);
}

}  // namespace
