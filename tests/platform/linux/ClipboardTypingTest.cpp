#include "DesktopTestSupport.h"

#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11KeyEvents.h"
#include "platform/linux/X11Workspace.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

QByteArray pngOfOneRedPixel()
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Takes a snapshot through the event loop, as the typing does.
std::optional<PasteboardSnapshot> snapshotOf(QtPasteboard& pasteboard, Selection selection = Selection::clipboard)
{
    return runTask(pasteboard.takeSnapshot(selection), 5000);
}

TEST(QtPasteboardTest, TypesThroughTheClipboardAndGivesTheUsersContentBack)
{
    TAVLO_REQUIRE_X();
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    QtPasteboard pasteboard;
    X11KeyEvents keys;
    QString error;
    ASSERT_TRUE(keys.start([](const KeyEvent&) { return true; }, &error)) << error.toStdString();

    // What the user had copied: text, a picture, and a type of some application's own.
    const QByteArray png = pngOfOneRedPixel();
    auto* previous = new QMimeData;
    previous->setText(QStringLiteral("the user's text"));
    previous->setData(QStringLiteral("image/png"), png);
    previous->setData(QStringLiteral("application/x-tavlo-test"), QByteArrayLiteral("\x01\x02\x00\x03"));
    QGuiApplication::clipboard()->setMimeData(previous);

    const std::optional<PasteboardSnapshot> taken = snapshotOf(pasteboard);
    ASSERT_TRUE(taken && taken->complete);
    const PasteboardSnapshot saved = *taken;
    EXPECT_EQ(saved.data(QStringLiteral("image/png")), png);
    EXPECT_EQ(saved.data(QStringLiteral("application/x-tavlo-test")), QByteArrayLiteral("\x01\x02\x00\x03"));
    const qint64 before = pasteboard.changeCount(Selection::clipboard);

    pasteboard.offerForPaste(QStringLiteral("Hello world."));
    EXPECT_GT(pasteboard.changeCount(Selection::clipboard), before);
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("Hello world."));
    const QMimeData* written = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->data(QString::fromLatin1(QtPasteboard::transientHintType)), QByteArrayLiteral("secret"));

    keys.post(9, true, 0x010);
    keys.post(9, false, 0x010);
    ASSERT_TRUE(waitUntil([&] { return window.field().text() == QLatin1String("Hello world."); }))
        << "got '" << window.field().text().toStdString() << "'";

    pasteboard.restore(saved, Selection::clipboard);
    const QMimeData* back = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text(), QStringLiteral("the user's text"));
    EXPECT_EQ(back->data(QStringLiteral("image/png")), png);
    EXPECT_EQ(back->data(QStringLiteral("application/x-tavlo-test")), QByteArrayLiteral("\x01\x02\x00\x03"));
    EXPECT_FALSE(back->hasFormat(QString::fromLatin1(QtPasteboard::transientHintType)));

    pasteboard.restore({}, Selection::clipboard);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST(X11WorkspaceTest, TheFocusedWindowNamesTheFrontmostApplication)
{
    TAVLO_REQUIRE_X();
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    X11Workspace workspace;
    const std::optional<RunningApp> front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, QCoreApplication::applicationPid());
    EXPECT_FALSE(front->bundleID.isEmpty());
    EXPECT_FALSE(front->name.isEmpty());
    EXPECT_TRUE(workspace.runningApplications().contains(*front));
}

TEST(X11WorkspaceTest, OnlyWebAndMailAddressesAreOpened)
{
    X11Workspace workspace;
    for (const char* address : {"javascript:alert(1)", "ftp://example.com/x", "x-unknown:thing", "not a url", "",
                                "file:///usr/bin/xterm", "FILE:///tmp/run.desktop"})
        EXPECT_FALSE(workspace.openUrl(QUrl(QString::fromLatin1(address)))) << address;
}

}  // namespace
