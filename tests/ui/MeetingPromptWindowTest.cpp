#include "ui/MeetingPromptWindow.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

TEST(MeetingPromptWindowTest, OffersToRecordAtTheTopRightWithoutTakingTheFocus)
{
    MeetingPromptWindow prompt;
    int records = 0;
    int dismissals = 0;
    prompt.show(QStringLiteral("Zoom"), [&] { ++records; }, [&] { ++dismissals; });
    ASSERT_TRUE(prompt.isShown());
    EXPECT_EQ(prompt.title(), QStringLiteral("Zoom call detected"));
    EXPECT_EQ(prompt.accessibleName(), QStringLiteral("Zoom call detected"));
    EXPECT_TRUE(prompt.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(prompt.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(prompt.frameGeometry().topRight(), QPoint(area.right() - 16, area.top() + 16));
    EXPECT_EQ(prompt.size(), QSize(330, 92));
    EXPECT_EQ(prompt.recordButton()->accessibleName(), QStringLiteral("Record notes"));
    EXPECT_EQ(prompt.dismissButton()->accessibleName(), QStringLiteral("Not now"));

    prompt.recordButton()->click();
    EXPECT_FALSE(prompt.isShown());
    EXPECT_EQ(records, 1);
    prompt.recordButton()->click();
    EXPECT_EQ(records, 1) << "one choice per offer";

    prompt.show(QStringLiteral("Teams"), [&] { ++records; }, [&] { ++dismissals; });
    prompt.dismissButton()->click();
    EXPECT_EQ(dismissals, 1);
    prompt.show(QStringLiteral("Teams"), [&] { ++records; }, [&] { ++dismissals; });
    prompt.close();
    EXPECT_FALSE(prompt.isShown());
    EXPECT_EQ(records + dismissals, 2) << "closing by the detector chooses nothing";
}

}  // namespace
