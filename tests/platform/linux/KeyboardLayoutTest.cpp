// Synthetic keys under the keyboard layouts people use: a paste through our clipboard and
// X11KeyEvents reaches a GTK 3 entry and a Tk entry (other programs, under the window manager)
// whatever the layout, a symbol no key types is lent a spare key, and the keyboard map is exactly
// what it was once the key is given back. Command Mode's copy and Return under Dvorak.

#include "DesktopTestSupport.h"
#include "TestSupport.h"

#include "dictation/CommandMode.h"
#include "dictation/TextInserter.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11KeyEvents.h"
#include "platform/linux/X11KeyFinder.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

// After GoogleTest and Qt: X's macros (None, Bool …) would break their headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The keys the application posts: the paste, Command Mode's copy, "press enter".
constexpr int kKeyV = TextInserter::kKeyV;
constexpr int kKeyC = CommandMode::kKeyC;
constexpr int kKeyReturn = TextInserter::kKeyReturn;
constexpr std::uint64_t kControl = TextInserter::kControlFlag;

// Runs a command-line tool to its end (bounded) and gives its standard output; nothing on failure.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The server's whole keyboard map, as text.
QByteArray keymap()
{
    return run(QStringLiteral("xkbcomp"), {qEnvironmentVariable("DISPLAY"), QStringLiteral("-")}).value_or(QByteArray());
}

struct Layout {
    const char* layout;
    const char* variant;
    unsigned group;
    bool lendsAKey = false;  // no key of the group types a Latin v
};

std::ostream& operator<<(std::ostream& out, const Layout& l)
{
    return out << l.layout << (*l.variant ? "(" : "") << l.variant << (*l.variant ? ")" : "") << " group " << l.group;
}

bool setLayout(const Layout& l)
{
    if (!run(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QLatin1String(l.layout), QStringLiteral("-variant"),
                                           QLatin1String(l.variant), QStringLiteral("-option"), QString()}))
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const bool locked = XkbLockGroup(display, XkbUseCoreKbd, l.group);
    XSync(display, False);
    XCloseDisplay(display);
    return locked;
}

// The layout every test leaves behind, whatever happened.
struct UsLayoutAtTheEnd {
    ~UsLayoutAtTheEnd() { setLayout({"us", "", 0}); }
};

// One of the target programs in tests/platform/linux/targets: a toolkit's entry, focused, that
// prints its text on every change.
class Target {
public:
    explicit Target(const QString& name, const QStringList& arguments = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(QStringLiteral(TAVLO_TEST_TARGETS_DIR "/") + name + QStringLiteral(".py"), arguments);
    }
    ~Target()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool waitReady() { return waitUntil([this] { return m_ready; }, 15000); }
    QString text() const { return m_text; }
    int enters() const { return m_enters; }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "READY")
                m_ready = true;
            else if (line == "ENTER")
                ++m_enters;
            else
                m_text = QJsonDocument::fromJson("[" + line + "]").array().at(0).toString();
        }
    }

    QProcess m_process;
    bool m_ready = false;
    int m_enters = 0;
    QString m_text;
};

class KeyboardLayoutTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_X();
        TAVLO_REQUIRE_SERVER(qEnvironmentVariableIsSet("TAVLO_TEST_WM"), "window manager (scripts/test-servers starts openbox)");
        QString why;
        ASSERT_TRUE(keys.isSupported(&why)) << why.toStdString();
    }

    // Presses and releases a key with Ctrl as the application does.
    bool tap(int virtualKey, std::uint64_t flags)
    {
        const bool down = keys.post(virtualKey, true, flags);
        return keys.post(virtualKey, false, flags) && down;
    }

    // The borrowed key's time runs out on the test's clock.
    ScopedTestEnv env;
    UsLayoutAtTheEnd usAtTheEnd;
    X11KeyEvents keys;
    QtPasteboard pasteboard;
};

TEST_P(KeyboardLayoutTest, PasteArrivesUnderEveryLayoutAndTheKeyMapIsLeftAsItWas)
{
    const Layout layouts[] = {
        {"us", "", 0},    {"us", "dvorak", 0},     {"de", "", 0},       {"fr", "", 0},
        {"ru", "", 0, true}, {"ru,us", "", 0, true}, {"ru,us", "", 1},
    };
    Target target(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(target.waitReady()) << GetParam() << " did not start";
    QString expected;
    for (const Layout& layout : layouts) {
        ASSERT_TRUE(setLayout(layout)) << layout;
        const QByteArray before = keymap();
        ASSERT_FALSE(before.isEmpty());

        const QString word = QStringLiteral("%1%2 ").arg(QLatin1String(layout.layout)).arg(layout.group);
        pasteboard.writeText(word, /*transient=*/true);
        ASSERT_TRUE(tap(kKeyV, kControl)) << layout;
        EXPECT_EQ(keys.hasBorrowedKeys(), layout.lendsAKey) << layout;
        expected += word;
        EXPECT_TRUE(waitUntil([&] { return target.text() == expected; }))
            << layout << ": the entry holds '" << target.text().toStdString() << "'";

        env.scheduler.advance(X11KeyFinder::borrowHold);
        EXPECT_FALSE(keys.hasBorrowedKeys()) << layout;
        EXPECT_EQ(keymap(), before) << layout << ": the keyboard map changed";
        if (target.text() != expected)
            return;
    }
}

TEST_P(KeyboardLayoutTest, CopyAndReturnUnderDvorak)
{
    ASSERT_TRUE(setLayout({"us", "dvorak", 0}));
    std::vector<int> ours;
    QString error;
    ASSERT_TRUE(keys.start([&](const KeyEvent& e) {
        if (e.synthetic && e.kind != KeyEvent::Kind::KeyUp)
            ours.push_back(e.keyCode);
        return true;
    }, &error)) << error.toStdString();
    pasteboard.writeText(QStringLiteral("before the copy"), /*transient=*/false);
    Target target(QString::fromLatin1(GetParam()), {QStringLiteral("--text"), QStringLiteral("selected words")});
    ASSERT_TRUE(target.waitReady()) << GetParam() << " did not start";

    ASSERT_TRUE(tap(kKeyC, kControl));
    EXPECT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == QLatin1String("selected words"); }))
        << "the clipboard holds '" << QGuiApplication::clipboard()->text().toStdString() << "'";
    ASSERT_TRUE(tap(kKeyReturn, 0));
    EXPECT_TRUE(waitUntil([&] { return target.enters() == 1; }));
    EXPECT_EQ(target.text(), QString()) << "no key typed text into the entry";
    EXPECT_TRUE(waitUntil([&] { return ours.size() >= 4; }));
    EXPECT_EQ(ours, (std::vector<int>{59, kKeyC, 59, kKeyReturn})) << "our keys come back as posted, not as positions";
}

// Whether any key of the display is down now.
bool anyKeyDown()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return true;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XCloseDisplay(display);
    return std::any_of(std::begin(keys), std::end(keys), [](char bits) { return bits != 0; });
}

TEST(KeyboardLayoutCutShort, APasteEndedBeforeItsReleaseLeavesNoKeyDownAndTheMapAsItWas)
{
    TAVLO_REQUIRE_X();
    UsLayoutAtTheEnd usAtTheEnd;
    ASSERT_TRUE(setLayout({"ru", "", 0}));
    const QByteArray before = keymap();
    ASSERT_FALSE(before.isEmpty());
    {
        X11KeyEvents keys;
        ASSERT_TRUE(keys.post(kKeyV, true, kControl));
        ASSERT_TRUE(keys.hasBorrowedKeys());
        EXPECT_NE(keymap(), before) << "a spare key carries v while it is pressed";
        // The application quits here, mid-paste.
    }
    EXPECT_FALSE(anyKeyDown());
    EXPECT_EQ(keymap(), before);
}

INSTANTIATE_TEST_SUITE_P(Toolkits, KeyboardLayoutTest, ::testing::Values("gtk3-entry", "tk-entry"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param[0] == 'g' ? "Gtk3" : "Tk");
                         });

}  // namespace
