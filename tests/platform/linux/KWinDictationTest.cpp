// One dictation in a real KDE Plasma Wayland session (kwin-session.sh: KWin's virtual backend with
// XWayland and the desktop portal with its KDE backend). Tavlo starts from an empty home as an X11
// client of XWayland, gets its model from the test hub, and the person presses the guide's "Open
// Settings" (the accessibility bus is off, as on a desktop without a screen reader) and closes it
// with Done, which it offers only once the bus is on and the desktop bound its shortcuts and let it
// type. A native
// Wayland GTK entry takes the focus and the person copies its text; the person's keys
// (Ctrl+Super+Space held) reach the compositor through a remote-desktop keyboard of the portal,
// as a keyboard's would; the microphone hears the clip; the dictation goes into the history, and
// Tavlo's paste keys, typed by the compositor for Tavlo's own remote-desktop session, paste it
// into the Wayland entry from the session's own clipboard, which Tavlo holds through KWin's data
// control. Then the person's copy is on the clipboard again.
//
// It runs in CI, or where TAVLO_KWIN_TESTS=1 asks for it (WaylandSession.h). The person's keys leave some 30 ms
// apart, as Tavlo's own do: KWin applies keys sent back to back through the KDE portal's remote
// desktop without the modifiers before them now and then, so that Ctrl+C could come out as a "c".
//
// The model's weights are random, so the words are arbitrary.

#include "AppUnderTest.h"
#include "DesktopTestSupport.h"
#include "WaylandSession.h"
#include "ScreenReader.h"
#include "TestModelHub.h"
#include "TestSupport.h"
#include "WaylandTestSupport.h"

#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/WaylandPasteboard.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <iostream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// evdev key codes, as the portal's keyboard takes them.
constexpr int kLeftMeta = 125;
constexpr int kLeftControl = 29;
constexpr int kSpace = 57;
constexpr int kC = 46;
constexpr int kLeftShift = 42;
constexpr int kEnd = 107;

// What a Wayland application put on the clipboard before the dictation.
const QString kWaylandClipboard = QStringLiteral("from Wayland ");

// The whole screen as KWin composes it, Wayland windows included, saved as a PNG. kwin-session.sh
// lets any client of its session ask (KWin otherwise answers only programs it trusts).
bool captureScreen(const QString& path)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    QDBusMessage reply;
    {
        // The message holds a copy of the pipe's end, which must be closed for the read to end.
        QDBusMessage capture = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                              QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
        capture << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
        ::close(ends[1]);
        reply = QDBusConnection::sessionBus().call(capture, QDBus::Block, 10000);
    }
    QByteArray pixels;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        // KWin writes the pixels after its answer, and closes the pipe at their end.
        char buffer[65536];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            pixels.append(buffer, n);
    }
    ::close(ends[0]);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::cerr << "no screenshot: " << reply.errorMessage().toStdString() << std::endl;
        return false;
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height)
        return false;
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), width, height, stride, format);
    return image.save(path);
}

TEST(KWinDictationTest, HoldingTheShortcutRecordsAndThePasteKeysReachANativeWaylandEntry)
{
    TAVLO_REQUIRE_KWIN();
    TAVLO_REQUIRE_SESSION_DICTATION(microphone);

    AppUnderTest app;
    std::unique_ptr<TestModelHub> hub;
    // The compositor's socket lies in the session's runtime folder, not in the one Tavlo gets.
    ASSERT_TRUE(startAtTheGuide(app, hub, {{QStringLiteral("WAYLAND_DISPLAY"),
                                            qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + qEnvironmentVariable("WAYLAND_DISPLAY")}}));

    // The guide's accessibility step asks for the grant; one click turns the bus on.
    const ScreenReader reader(app.pid());
    ASSERT_TRUE(reader.find(QStringLiteral("push button"), QStringLiteral("Open Settings")).press());
    EXPECT_TRUE(waitUntil([] { return accessibilityBusEnabled(); }, 5000));
    // The guide says Done only once both grants are there: in this session, the desktop bound the
    // shortcuts and started typing for Tavlo.
    const ::testing::AssertionResult done = guideOffersDone(reader);
    if (const QString shots = qEnvironmentVariable("TAVLO_KWIN_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(captureScreen(shots + QStringLiteral("/kwin-guide.png")));
    }
    ASSERT_TRUE(done);
    ASSERT_TRUE(closeGuideWithDone(reader));

    WaylandEntry entry(kWaylandClipboard);
    ASSERT_TRUE(entry.start());
    ASSERT_TRUE(waitUntil([&] { return entry.hasFocus(); }, 30000)) << "the Wayland entry never had the focus";

    // The person's keyboard, as the compositor sees it.
    PortalRemoteDesktop keyboard(nullptr);
    keyboard.start();
    ASSERT_TRUE(waitUntil([&] { return keyboard.state() != PortalRemoteDesktop::State::starting; }, 20000));
    ASSERT_EQ(keyboard.state(), PortalRemoteDesktop::State::started) << keyboard.problem().toStdString();
    // The person copies the entry's text (on the Wayland clipboard now) and goes to its end. The
    // compositor may drop the very first key of a new remote-desktop keyboard: a Shift goes first.
    std::unique_ptr<WaylandPasteboard> clipboard = WaylandPasteboard::connect();
    ASSERT_TRUE(clipboard) << "KWin offers no data control";
    bool copied = false;
    for (int attempt = 0; attempt < 5 && !copied; ++attempt) {
        ASSERT_TRUE(pressKeys(keyboard, {{kLeftShift, true}, {kLeftShift, false}, {kLeftControl, true}, {kC, true},
                                         {kC, false}, {kLeftControl, false}}));
        copied = waitUntil([&] { return clipboardText(*clipboard) == kWaylandClipboard; }, 2000);
    }
    ASSERT_TRUE(copied) << "the entry's text never reached the clipboard";
    ASSERT_TRUE(pressKeys(keyboard, {{kEnd, true}, {kEnd, false}}));

    auto connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio(connection);
    const auto hold = [&keyboard](bool down) {
        const int keys[] = {kLeftMeta, kLeftControl, kSpace};
        std::vector<std::pair<int, bool>> chord;
        for (int i = 0; i < 3; ++i)
            chord.emplace_back(keys[down ? i : 2 - i], down);
        return pressKeys(keyboard, chord);
    };
    // A press before the shortcut is bound does nothing: hold again until Tavlo records.
    bool recording = false;
    for (int attempt = 0; attempt < 20 && !recording; ++attempt) {
        hold(true);
        recording = waitUntil([&] { return isRecording(audio, app.pid()); }, 1000);
        if (!recording)
            hold(false);
    }
    ASSERT_TRUE(recording) << "holding Ctrl+Super+Space never started a recording";
    const bool played = microphone.playSpeech();
    hold(false);
    ASSERT_TRUE(played);

    // Tavlo's Ctrl+V reaches the entry through its own remote-desktop session and pastes the
    // dictation, which Tavlo put on the session's clipboard itself.
    ASSERT_TRUE(pastedNewestRow(app, entry, kWaylandClipboard, 1));
    if (const QString shots = qEnvironmentVariable("TAVLO_KWIN_SHOTS"); !shots.isEmpty()) {
        EXPECT_TRUE(captureScreen(shots + QStringLiteral("/kwin-dictation.png")));
    }
    // The paste over, the person's copy is back.
    EXPECT_TRUE(waitUntil([&] { return clipboardText(*clipboard) == kWaylandClipboard; }, 10000))
        << "the clipboard holds '" << clipboardText(*clipboard).toStdString() << "'";

    EXPECT_TRUE(app.quit());
}

}  // namespace
