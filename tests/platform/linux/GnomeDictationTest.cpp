// Dictation in a real GNOME Wayland session (gnome-session.sh: mutter's headless backend with
// XWayland, and the desktop portal with its GNOME backend). Tavlo starts from an empty home as an
// X11 client of XWayland and gets its model from the test hub. It asks the portal for its remote
// desktop at once, and the person answers the portal's dialog as a person does: ticks "Allow
// remote interaction" and presses Share (through the accessibility bus, where the dialog is a
// GTK 4 window). The guide's accessibility step shows what GNOME before 48 offers for shortcuts: a
// custom shortcut in GNOME Settings whose command is `tavlo shortcut press hands-free`; the person
// presses "Open Settings" (the accessibility bus is off, as on a desktop without a screen reader).
//
// GNOME Settings and gnome-settings-daemon, which run a custom shortcut's command when its keys
// go down, are not in this session (gnome-shell needs logind): the test runs the guide's command,
// `tavlo shortcut press hands-free`, from the session's PATH as GNOME would, once to start a
// dictation and once to finish it, with the microphone hearing the clip in between. The person
// dictates once into the guide's "Try it here", as the step asks, and the guide offers Done.
//
// Then a native Wayland GTK entry takes the focus and copies its own text (the test has no
// keyboard of its own here). The second dictation goes into the history, and Tavlo's Ctrl+V,
// typed by mutter for Tavlo's own remote-desktop session, pastes it into the Wayland entry from
// the clipboard Tavlo holds as an X11 client, which mutter's bridge carries to the Wayland window.
// Then the person's copy is on the clipboard again, as the Wayland window reads it.
//
// It runs in CI, or where TAVLO_GNOME_TESTS=1 asks for it (WaylandSession.h); with
// TAVLO_GNOME_SHOTS naming a folder, it saves the whole screen with the guide, the portal's
// dialog and after the paste.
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

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// What a Wayland application put on the clipboard before the dictation.
const QString kWaylandClipboard = QStringLiteral("from Wayland ");

const QString kScreenshot = QStringLiteral(TAVLO_SOURCE_DIR "/tests/platform/linux/mutter-screenshot.py");

// The whole screen as mutter composes it, saved as a PNG where TAVLO_GNOME_SHOTS names a folder.
void captureScreen(const QString& name)
{
    const QString shots = qEnvironmentVariable("TAVLO_GNOME_SHOTS");
    if (shots.isEmpty())
        return;
    QDir().mkpath(shots);
    QProcess shot;
    shot.setProcessChannelMode(QProcess::ForwardedChannels);
    shot.start(QStringLiteral("/usr/bin/python3"), {kScreenshot, shots + u'/' + name});
    EXPECT_TRUE(shot.waitForFinished(40000) && shot.exitCode() == 0) << "no picture " << name.toStdString();
}

// What GNOME runs for the custom shortcut the guide describes, found on the session's PATH.
bool runCustomShortcut(const QString& command)
{
    QProcess shortcut;
    shortcut.setProcessChannelMode(QProcess::ForwardedChannels);
    shortcut.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return shortcut.waitForFinished(10000) && shortcut.exitStatus() == QProcess::NormalExit && shortcut.exitCode() == 0;
}

// The command line the guide names for GNOME's custom shortcut, read off the screen.
QString guideCommand(const ScreenReader& reader)
{
    const QString field = QStringLiteral("Command: ");
    for (const ScreenReader::Node& label : reader.all(QStringLiteral("label"))) {
        const QString text = label.name().contains(field) ? label.name() : label.text();
        for (const QString& line : text.split(u'\n')) {
            if (line.startsWith(field))
                return line.mid(field.size());
        }
    }
    return {};
}

// The portal's consent dialog for Tavlo's remote desktop, answered as a person would: "Allow
// remote interaction" switched on (without it the portal grants no keyboard), then Share. Answers
// until no dialog is left: one that Tavlo withdrew before the answer is followed by another.
bool allowRemoteDesktop(const ScreenReader& portal)
{
    const QString allowName = QStringLiteral("Allow remote interaction");
    if (!waitUntil([&] { return bool(portal.find(QStringLiteral("check box"), allowName)); }, 30000)) {
        std::cerr << "the portal showed no remote-desktop dialog" << std::endl;
        return false;
    }
    captureScreen(QStringLiteral("gnome-consent.png"));
    bool answered = false;
    waitUntil([&] {
        const ScreenReader::Node allow = portal.find(QStringLiteral("check box"), allowName);
        if (!allow)
            return answered;
        if (!allow.isChecked()) {
            allow.press();
            return false;
        }
        // GTK 4 names a button after its label with the mnemonic mark as well ("_Share Share").
        for (const ScreenReader::Node& button : portal.all(QStringLiteral("push button"))) {
            if (button.name().endsWith(QStringLiteral("Share")) && button.press())
                answered = true;
        }
        return false;
    }, 20000);
    return answered;
}

TEST(GnomeDictationTest, GnomesCustomShortcutDictatesAndThePortalsKeysPasteIntoANativeWaylandEntry)
{
    TAVLO_REQUIRE_GNOME();
    TAVLO_REQUIRE_SESSION_DICTATION(microphone);

    // Tavlo is installed where GNOME's custom shortcuts find it, as a person's copy is.
    const QString bin = qEnvironmentVariable("TAVLO_GNOME_BIN");
    ASSERT_FALSE(bin.isEmpty());
    ASSERT_TRUE(QFile::link(QStringLiteral(TAVLO_EXECUTABLE), bin + QStringLiteral("/tavlo")));
    const qint64 portalPid = qEnvironmentVariable("TAVLO_GNOME_PORTAL_PID").toLongLong();
    ASSERT_GT(portalPid, 0);

    AppUnderTest app;
    std::unique_ptr<TestModelHub> hub;
    // Tavlo runs in the session's runtime folder, where the compositor and `tavlo shortcut` are.
    ASSERT_TRUE(startAtTheGuide(app, hub, {{QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR")}}));

    // Tavlo asks for its remote desktop when it starts; the portal asks the person.
    ASSERT_TRUE(allowRemoteDesktop(ScreenReader(portalPid)));

    const ScreenReader reader(app.pid());
    // The guide's accessibility step names the custom shortcut's command for GNOME's settings.
    QString command;
    ASSERT_TRUE(waitUntil([&] { return !(command = guideCommand(reader)).isEmpty(); }, 10000)) << "the guide shows no GNOME command";
    EXPECT_EQ(command, QStringLiteral("tavlo shortcut press hands-free"));
    captureScreen(QStringLiteral("gnome-guide.png"));
    ASSERT_TRUE(reader.find(QStringLiteral("push button"), QStringLiteral("Open Settings")).press());
    EXPECT_TRUE(waitUntil([] { return accessibilityBusEnabled(); }, 5000));

    // The person adds the custom shortcut and dictates once into the guide's box, as it asks: the
    // keys go down and GNOME runs the command; once more to finish.
    auto connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio(connection);
    const auto dictate = [&] {
        if (!runCustomShortcut(command) || !waitUntil([&] { return isRecording(audio, app.pid()); }, 10000))
            return false;
        const bool played = microphone.playSpeech();
        return runCustomShortcut(command) && played;
    };
    const ScreenReader::Node box = reader.find(QStringLiteral("text"), QStringLiteral("Try it here"));
    ASSERT_TRUE(box && box.focus());
    ASSERT_TRUE(dictate()) << "the custom shortcut's command never started a recording";
    ASSERT_TRUE(waitUntil([&] { return app.historyTexts().size() == 1; }, 30000)) << "the try in the guide was not recognised";
    // With the accessibility bus on, the command seen and the keys Tavlo's, the grant is there.
    ASSERT_TRUE(guideOffersDone(reader));
    ASSERT_TRUE(closeGuideWithDone(reader));

    WaylandEntry entry(kWaylandClipboard, true);
    ASSERT_TRUE(entry.start());
    ASSERT_TRUE(waitUntil([&] { return entry.hasFocus(); }, 30000)) << "the Wayland entry never had the focus";
    ASSERT_EQ(entry.clipboard(), kWaylandClipboard) << "the entry's text never reached the clipboard";

    ASSERT_TRUE(dictate()) << "the custom shortcut's command never started a recording";

    // Tavlo's Ctrl+V reaches the entry through its own remote-desktop session and pastes the
    // dictation, which Tavlo put on the clipboard itself.
    ASSERT_TRUE(pastedNewestRow(app, entry, kWaylandClipboard, 2));
    captureScreen(QStringLiteral("gnome-dictation.png"));
    // The paste over, the person's copy is back, as the Wayland window reads it.
    QString clipboard;
    EXPECT_TRUE(waitUntil([&] { return (clipboard = entry.clipboard()) == kWaylandClipboard; }, 10000))
        << "the clipboard holds '" << clipboard.toStdString() << "'";

    EXPECT_TRUE(app.quit());
}

}  // namespace
