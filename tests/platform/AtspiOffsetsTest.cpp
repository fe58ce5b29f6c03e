#include "platform/linux/AtspiWorker.h"

#include <gtest/gtest.h>

namespace {

TEST(AtspiOffsets, CodePointsBecomeUtf16Units)
{
    const QString text = QString::fromUtf8("a😀b👍🏽c");
    struct Case {
        qint64 codePoint;
        qsizetype utf16;
    };
    const Case cases[] = {
        {0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 6}, {5, 8}, {6, 9},
        {99, 9},  // past the end: the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(Atspi::utf16Index(text, c.codePoint), c.utf16) << c.codePoint;
    EXPECT_EQ(Atspi::utf16Index(QString(), 3), 0);
    EXPECT_EQ(Atspi::utf16Index(text, -1), 0);
}

}  // namespace
