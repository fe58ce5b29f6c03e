#include "ui/ScrollAreaAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace {

// A screen reader counts a scroll area's children, the content gets shorter and the scroll bar
// hides, then it asks for the child it counted last: there is none any more, and asking is safe.
TEST(ScrollAreaAccessible, AChildCountedBeforeTheScrollBarHidIsNoChild)
{
    ScrollAreaAccessible::install();
    QScrollArea area;
    auto* content = new QWidget;
    content->setMinimumSize(150, 2000);
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.resize(200, 120);
    area.show();
    QApplication::processEvents();
    ASSERT_TRUE(area.verticalScrollBar()->isVisible());

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(accessible, nullptr);
    const int counted = accessible->childCount();
    ASSERT_EQ(counted, 2) << "the viewport and the vertical scroll bar";
    QAccessibleInterface* bar = accessible->child(1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(accessible->indexOfChild(bar), 1);
    EXPECT_EQ(accessible->child(0)->object(), area.viewport());

    content->setMinimumSize(150, 50);
    QApplication::processEvents();
    ASSERT_FALSE(area.verticalScrollBar()->isVisible());
    EXPECT_EQ(accessible->childCount(), 1);
    EXPECT_EQ(accessible->child(counted - 1), nullptr);
    EXPECT_EQ(accessible->child(-1), nullptr);
    EXPECT_EQ(accessible->indexOfChild(bar), -1);
    EXPECT_EQ(accessible->child(0)->object(), area.viewport());
}

}  // namespace
