#pragma once

// What the whole-program tests in a real Wayland session (KWin, sway) share: the person's keys on
// a Wayland keyboard, the session's clipboard as a Wayland application reads it, a native Wayland
// GTK entry, the accessibility bus's switch, and whether the application records.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class PulseAudio;
class WaylandKeyboard;
class WaylandPasteboard;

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
