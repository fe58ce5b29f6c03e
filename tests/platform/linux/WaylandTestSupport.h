#pragma once

// What the whole-program tests in a real Wayland session (KWin, sway, GNOME) share: the servers
// and data a dictation needs, Tavlo started from an empty home up to its guide, the guide's Done,
// the person's keys on a Wayland keyboard, the session's clipboard as a Wayland application reads
// it, a native Wayland GTK entry and what was pasted into it, the accessibility bus's switch, and
// whether the application records.

#include "AppUnderTest.h"
#include "DesktopTestSupport.h"
#include "TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

class PulseAudio;
class ScreenReader;
class TestModelHub;
class WaylandKeyboard;
class WaylandPasteboard;

// What every whole-program dictation in a Wayland session needs besides the session itself: the
// session bus, the sound server and its virtual microphone (declared here as `microphone`), the
// speech clip and the model's vocabulary; and the session's accessibility bus still off, as on a
// desktop without a screen reader.
#define TAVLO_REQUIRE_SESSION_DICTATION(microphone)                                                              \
    TAVLO_REQUIRE_SESSION_BUS();                                                                                 \
    TAVLO_REQUIRE_SOUND_SERVER();                                                                                \
    TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");                                                                     \
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");                                                  \
    TestMicrophone microphone;                                                                                   \
    TAVLO_REQUIRE_SERVER(microphone.isReady(), "virtual microphone (the session script starts PulseAudio with one)"); \
    ASSERT_FALSE(accessibilityBusEnabled()) << "the session's own D-Bus, accessibility off"

// Starts `app` from its empty home with `environment` added to its own and its model served by a
// hub of its own, put in `hub` (which must outlive the run); this test may read Tavlo's windows
// while the accessibility bus is off. Succeeds once the guide asks for the accessibility grant.
::testing::AssertionResult startAtTheGuide(AppUnderTest& app, std::unique_ptr<TestModelHub>& hub,
                                           const std::vector<std::pair<QString, QString>>& environment);

// Waits for the guide's Done, offered once the grant is complete.
::testing::AssertionResult guideOffersDone(const ScreenReader& reader);
// Presses the guide's Done; succeeds once the guide has closed.
::testing::AssertionResult closeGuideWithDone(const ScreenReader& reader);

// Presses keys (evdev codes) on `keyboard` PortalKeyEvents::keySpacing apart, on the scheduler,
// and returns once the last one left.
bool pressKeys(WaylandKeyboard& keyboard, const std::vector<std::pair<int, bool>>& keys);

// The session's clipboard text as a Wayland application reads it.
QString clipboardText(WaylandPasteboard& clipboard);

// Whether the process records from the microphone now.
bool isRecording(PulseAudio& audio, qint64 pid);

// The accessibility bus's switch (org.a11y.Status.IsEnabled) on the session bus.
bool accessibilityBusEnabled();

// The GTK 3 entry target as a native Wayland client, with `text` in it; keeps the text it reports.
// Where the test has no keyboard of its own for the person's Ctrl+C (GNOME), `copies` has the
// entry copy its text and put the cursor at its end itself once it has the focus.
class WaylandEntry {
public:
    explicit WaylandEntry(const QString& text, bool copies = false);
    ~WaylandEntry();
    bool start();
    bool hasFocus() const { return m_lines.contains(QStringLiteral("READY")); }
    // The entry's whole text as it last reported it.
    QString text() const;
    // The clipboard's text as this Wayland window reads it (it must have the focus); empty when it
    // did not answer.
    QString clipboard();

private:
    QString m_text;
    bool m_copies = false;
    QProcess m_process;
    QStringList m_lines;
};

// Waits until the history holds `rows` rows and `entry` shows `before` followed by the newest
// row, as a paste of the newest dictation after the cursor leaves it.
::testing::AssertionResult pastedNewestRow(AppUnderTest& app, const WaylandEntry& entry, const QString& before, int rows);
