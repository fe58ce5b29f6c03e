// One dictation in a real sway session (sway-session.sh: wlroots' headless backend, XWayland, the
// session's own D-Bus and sound server, all as an unprivileged user). sway has no desktop portal for
// shortcuts or typing: Tavlo's guide shows the lines that bind its shortcuts in sway's own
// configuration, and Tavlo types through the compositor's virtual keyboard.
//
// Tavlo starts from an empty home as an X11 client of XWayland and gets its model from the test
// hub. The person presses the guide's "Open Settings" (the accessibility bus is off), adds the
// guide's sway lines to sway's configuration, and presses the keys once; the guide then offers Done.
// A native Wayland GTK entry takes the focus and the person copies its text. Holding
// Ctrl+Super+Space runs `tavlo shortcut press push-to-talk` from sway's binding, letting go runs
// `tavlo shortcut release push-to-talk`; the microphone hears the clip in between. The dictation
// goes into the history and Tavlo's paste keys, typed on its virtual keyboard, paste it into the
// Wayland entry from the session's clipboard, which Tavlo holds through the data control. Then the
// person's copy is on the clipboard again.
//
// The person's own keys come from a virtual keyboard of the test's, as the compositor sees any
// keyboard. It runs in CI, or where TAVLO_SWAY_TESTS=1 asks for it (WaylandSession.h); with
// TAVLO_SWAY_SHOTS naming a folder, it saves the whole screen with the guide and after the paste.
//
// The model's weights are random, so the words are arbitrary.

#include "AppUnderTest.h"
#include "DesktopTestSupport.h"
#include "ScreenReader.h"
#include "TestModelHub.h"
#include "TestSupport.h"
#include "WaylandSession.h"
#include "WaylandTestSupport.h"

#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/WaylandPasteboard.h"
#include "platform/linux/WaylandVirtualKeyboard.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// evdev key codes.
constexpr int kLeftMeta = 125;
constexpr int kLeftControl = 29;
constexpr int kSpace = 57;
constexpr int kC = 46;
constexpr int kEnd = 107;

// What a Wayland application put on the clipboard before the dictation.
const QString kWaylandClipboard = QStringLiteral("from Wayland ");

// One sway command through its socket (as `swaymsg` sends it); true when sway carried it out.
bool sway(const QString& command)
{
    QProcess swaymsg;
    swaymsg.setProcessChannelMode(QProcess::ForwardedChannels);
    swaymsg.start(QStringLiteral("swaymsg"), {command});
    return swaymsg.waitForFinished(10000) && swaymsg.exitStatus() == QProcess::NormalExit && swaymsg.exitCode() == 0;
}

// The whole screen as sway composes it, Wayland and X11 windows alike, saved as a PNG.
void captureScreen(const QString& name)
{
    const QString shots = qEnvironmentVariable("TAVLO_SWAY_SHOTS");
    if (shots.isEmpty())
        return;
    QProcess grim;
    grim.setProcessChannelMode(QProcess::ForwardedChannels);
    grim.start(QStringLiteral("grim"), {shots + u'/' + name});
    EXPECT_TRUE(grim.waitForFinished(20000) && grim.exitCode() == 0) << "grim could not take " << name.toStdString();
}

// The lines the guide shows for sway's configuration, read off the screen.
QStringList guideSwayLines(const ScreenReader& reader)
{
    QStringList lines;
    for (const ScreenReader::Node& label : reader.all(QStringLiteral("label"))) {
        const QString text = label.name().contains(QStringLiteral("bindsym")) ? label.name() : label.text();
        for (const QString& line : text.split(u'\n')) {
            if (line.startsWith(QStringLiteral("bindsym ")))
                lines << line;
        }
        if (!lines.isEmpty())
            break;
    }
    return lines;
}

TEST(SwayDictationTest, SwaysBindingHoldsTheShortcutAndTheVirtualKeyboardPastesIntoANativeWaylandEntry)
{
    TAVLO_REQUIRE_SWAY();
    TAVLO_REQUIRE_SESSION_DICTATION(microphone);

    // Tavlo is installed where sway's bindings find it, as a person's copy is.
    const QString bin = qEnvironmentVariable("TAVLO_SWAY_BIN");
    ASSERT_FALSE(bin.isEmpty());
    ASSERT_TRUE(QFile::link(QStringLiteral(TAVLO_EXECUTABLE), bin + QStringLiteral("/tavlo")));

    AppUnderTest app;
    std::unique_ptr<TestModelHub> hub;
    // Tavlo runs in the session's runtime folder, where the compositor and `tavlo shortcut` are.
    ASSERT_TRUE(startAtTheGuide(app, hub, {{QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR")}}));
    const ScreenReader reader(app.pid());
    // The guide's accessibility step shows the lines for sway's configuration.
    QStringList lines;
    ASSERT_TRUE(waitUntil([&] { return (lines = guideSwayLines(reader)).size() == 2; }, 10000))
        << "the guide shows no sway lines: " << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("bindsym --no-repeat Ctrl+Mod4+space exec tavlo shortcut press push-to-talk")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("bindsym --release Ctrl+Mod4+space exec tavlo shortcut release push-to-talk")));
    captureScreen(QStringLiteral("sway-guide.png"));
    ASSERT_TRUE(reader.find(QStringLiteral("push button"), QStringLiteral("Open Settings")).press());
    EXPECT_TRUE(waitUntil([] { return accessibilityBusEnabled(); }, 5000));

    // The person adds the lines to sway's configuration and presses the keys once.
    for (const QString& line : lines)
        ASSERT_TRUE(sway(line)) << line.toStdString();
    QString why;
    const std::unique_ptr<WaylandVirtualKeyboard> keyboard = WaylandVirtualKeyboard::connect(QString(), &why);
    ASSERT_TRUE(keyboard) << why.toStdString();
    const auto hold = [&keyboard](bool down) {
        const int keys[] = {kLeftMeta, kLeftControl, kSpace};
        std::vector<std::pair<int, bool>> chord;
        for (int i = 0; i < 3; ++i)
            chord.emplace_back(keys[down ? i : 2 - i], down);
        return pressKeys(*keyboard, chord);
    };
    ASSERT_TRUE(hold(true));
    ASSERT_TRUE(hold(false));
    // The guide says Done only once the grant is there: the bus on, the binding seen, and the
    // compositor's virtual keyboard Tavlo's.
    ASSERT_TRUE(guideOffersDone(reader));
    ASSERT_TRUE(closeGuideWithDone(reader));

    WaylandEntry entry(kWaylandClipboard);
    ASSERT_TRUE(entry.start());
    ASSERT_TRUE(waitUntil([&] { return entry.hasFocus(); }, 30000)) << "the Wayland entry never had the focus";
    // The person copies the entry's text (on the Wayland clipboard now) and goes to its end.
    std::unique_ptr<WaylandPasteboard> clipboard = WaylandPasteboard::connect();
    ASSERT_TRUE(clipboard) << "sway offers no data control";
    ASSERT_TRUE(pressKeys(*keyboard, {{kLeftControl, true}, {kC, true}, {kC, false}, {kLeftControl, false}}));
    ASSERT_TRUE(waitUntil([&] { return clipboardText(*clipboard) == kWaylandClipboard; }, 5000))
        << "the entry's text never reached the clipboard: '" << clipboardText(*clipboard).toStdString() << "'";
    ASSERT_TRUE(pressKeys(*keyboard, {{kEnd, true}, {kEnd, false}}));

    auto connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio(connection);
    ASSERT_TRUE(hold(true));
    ASSERT_TRUE(waitUntil([&] { return isRecording(audio, app.pid()); }, 10000))
        << "holding Ctrl+Super+Space never started a recording";
    const bool played = microphone.playSpeech();
    ASSERT_TRUE(hold(false));
    ASSERT_TRUE(played);

    // Tavlo's Ctrl+V reaches the entry through its virtual keyboard and pastes the dictation, which
    // Tavlo put on the session's clipboard itself.
    ASSERT_TRUE(pastedNewestRow(app, entry, kWaylandClipboard, 1));
    captureScreen(QStringLiteral("sway-dictation.png"));
    // The paste over, the person's copy is back.
    EXPECT_TRUE(waitUntil([&] { return clipboardText(*clipboard) == kWaylandClipboard; }, 10000))
        << "the clipboard holds '" << clipboardText(*clipboard).toStdString() << "'";

    EXPECT_TRUE(app.quit());
}

}  // namespace
