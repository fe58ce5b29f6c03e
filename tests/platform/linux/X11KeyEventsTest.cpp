#include "DesktopTestSupport.h"

#include "platform/linux/X11KeyEvents.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t leftCommand = 0x001;
constexpr std::uint64_t leftControl = 0x010;
constexpr std::uint64_t rightControl = 0x020;
constexpr std::uint64_t rightShift = 0x080;

struct Seen {
    KeyEvent::Kind kind;
    int keyCode;
    std::uint64_t flags;
    bool synthetic;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{kind " << int(s.kind) << ", key " << s.keyCode << ", flags 0x" << std::hex << s.flags << std::dec
               << (s.synthetic ? ", synthetic}" : "}");
}

class X11KeyEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_X();
        QString why;
        ASSERT_TRUE(keys.isSupported(&why)) << why.toStdString();
        QString error;
        ASSERT_TRUE(keys.start([this](const KeyEvent& e) {
            seen.push_back({e.kind, e.keyCode, e.flags, e.synthetic});
            return true;
        }, &error)) << error.toStdString();
        ASSERT_TRUE(user.isOpen());
    }

    bool waitForEvents(std::size_t count) { return waitUntil([&] { return seen.size() >= count; }); }

    X11KeyEvents keys;
    UserKeyboard user;
    std::vector<Seen> seen;
};

using Kind = KeyEvent::Kind;

TEST_F(X11KeyEventsTest, UserKeysArriveWithTheirSideAndTheFlagsHeld)
{
    user.press(XKey::rightControl);
    user.tap(XKey::a);
    user.press(XKey::rightShift);
    user.release(XKey::rightShift);
    user.release(XKey::rightControl);
    ASSERT_TRUE(waitForEvents(6));
    const std::vector<Seen> expected = {
        {Kind::FlagsChanged, 62, rightControl, false},
        {Kind::KeyDown, 0, rightControl, false},
        {Kind::KeyUp, 0, rightControl, false},
        {Kind::FlagsChanged, 60, rightControl | rightShift, false},
        {Kind::FlagsChanged, 60, rightControl, false},
        {Kind::FlagsChanged, 62, 0, false},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(X11KeyEventsTest, HeldKeysAndModifiersCanBeQueried)
{
    user.press(XKey::rightShift);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(keys.isKeyDown(60));
    EXPECT_FALSE(keys.isKeyDown(62));
    EXPECT_EQ(keys.modifierFlags(), rightShift);
    user.release(XKey::rightShift);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_FALSE(keys.isKeyDown(60));
    EXPECT_EQ(keys.modifierFlags(), 0u);
    EXPECT_GE(keys.idleSeconds(), 0.0);
    EXPECT_LT(keys.idleSeconds(), 5.0) << "a key was just pressed";
    EXPECT_EQ(keys.keyLabel(0), QStringLiteral("a"));
}

TEST_F(X11KeyEventsTest, OurOwnPasteIsMarkedAndReachesTheFocusedField)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    keys.post(9, true, leftControl);
    keys.post(9, false, leftControl);
    ASSERT_TRUE(waitUntil([&] { return window.field().text() == QLatin1String("pasted"); }));
    const bool all = waitForEvents(4);
    for (const Seen& s : seen)
        EXPECT_TRUE(s.synthetic) << s;
    ASSERT_TRUE(all);
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(X11KeyEventsTest, ModifiersTheUserHoldsAreLiftedAroundAPasteAndPutBack)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    QGuiApplication::clipboard()->setText(QStringLiteral("last text"));
    // Paste-last fires while the user still holds its Ctrl+Super.
    user.press(XKey::rightControl);
    user.press(XKey::leftSuper);
    ASSERT_TRUE(waitForEvents(2));
    keys.post(9, true, leftControl);
    keys.post(9, false, leftControl);
    ASSERT_TRUE(waitUntil([&] { return window.field().text() == QLatin1String("last text"); }))
        << "got '" << window.field().text().toStdString() << "'";
    EXPECT_TRUE(waitUntil([&] { return keys.modifierFlags() == (rightControl | leftCommand); }))
        << "flags now 0x" << std::hex << keys.modifierFlags();
    user.release(XKey::leftSuper);
    user.release(XKey::rightControl);
    EXPECT_TRUE(waitUntil([&] { return keys.modifierFlags() == 0; }));
    for (const Seen& s : seen) {
        if (!s.synthetic) {
            EXPECT_NE(s.keyCode, 9) << "our V was taken for the user's";
        }
    }
}

TEST_F(X11KeyEventsTest, SwallowedShortcutNeverReachesTheFocusedWindow)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    QGuiApplication::clipboard()->setText(QStringLiteral("leak"));
    // Shortcuts given while not observing are grabbed once observing starts again.
    keys.stop();
    keys.setSwallowed({{9, leftControl}});
    QString error;
    ASSERT_TRUE(keys.start([this](const KeyEvent& e) {
        seen.push_back({e.kind, e.keyCode, e.flags, e.synthetic});
        return true;
    }, &error));
    user.press(XKey::leftControl);
    user.tap(XKey::v);
    user.release(XKey::leftControl);
    ASSERT_TRUE(waitForEvents(4));
    EXPECT_EQ(seen.at(1), (Seen{Kind::KeyDown, 9, leftControl, false})) << "the observer still sees it";
    // Keys arrive in order: once a later plain key is in the field, a leaked paste would be too.
    user.tap(XKey::a);
    ASSERT_TRUE(waitUntil([&] { return window.field().text().endsWith(u'a'); }));
    EXPECT_EQ(window.field().text(), QStringLiteral("a"));

    window.field().clear();
    keys.setSwallowed({});
    user.press(XKey::leftControl);
    user.tap(XKey::v);
    user.release(XKey::leftControl);
    EXPECT_TRUE(waitUntil([&] { return window.field().text() == QLatin1String("leak"); }))
        << "with the grab gone, the key reaches the window again";
}

class EscapeCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            ++count;
        return false;
    }
};

TEST_F(X11KeyEventsTest, EscapeIsSwallowedOnlyWhileClaimed)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    EscapeCounter counter;
    window.field().installEventFilter(&counter);

    keys.setEscapeClaimed(true);
    user.tap(XKey::escape);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(seen.front(), (Seen{Kind::KeyDown, 53, 0, false}));
    user.tap(XKey::a);
    ASSERT_TRUE(waitUntil([&] { return window.field().text() == QLatin1String("a"); }));
    EXPECT_EQ(counter.count, 0);

    keys.setEscapeClaimed(false);
    user.tap(XKey::escape);
    EXPECT_TRUE(waitUntil([&] { return counter.count == 1; }));
}

// A run killed in the middle of a paste holds Ctrl and V down in the server for good: the next
// start lets go of them, and of nothing a real keyboard holds.
TEST(X11KeyEventsStart, ReleasesKeysAKilledRunLeftDown)
{
    TAVLO_REQUIRE_X();
    {
        UserKeyboard killed;
        ASSERT_TRUE(killed.isOpen());
        killed.press(XKey::leftControl);
        killed.press(XKey::v);
    }  // gone without a release, as after SIGKILL
    ASSERT_TRUE(serverHoldsKey(XKey::leftControl) && serverHoldsKey(XKey::v))
        << "the server let go of the keys when their client left: nothing to show here";

    X11KeyEvents keys;
    QString error;
    ASSERT_TRUE(keys.start([](const KeyEvent&) { return true; }, &error)) << error.toStdString();
    EXPECT_FALSE(serverHoldsKey(XKey::leftControl));
    EXPECT_FALSE(serverHoldsKey(XKey::v));
    EXPECT_FALSE(keys.isKeyDown(9)) << "the releases are not the user's keys";
}

}  // namespace
