#pragma once

#include "platform/KeyEvents.h"

#include <QObject>

#include <set>

class EvdevKeyboards;

// The global keyboard of a Wayland session whose user lets Tavlo read the keyboards' devices.
//
// Posting, key labels and idle time stay with `inner` (the session's keyboard: XWayland, or the
// desktop portal's remote desktop). Observation comes from the devices while any keyboard is
// read, and from `inner` otherwise, never from both: XWayland sees only the keys typed into X11
// windows, so its idea of what is held goes stale behind the devices' and would undo their
// presses. When one source takes over from the other, the observer is told the keyboard was
// interrupted, with the modifiers the new source holds, so that a hold that began under the old
// one ends or goes on as it should.
//
// The devices cannot withhold a key from other applications. While the desktop portal delivers
// the key shortcuts (setKeyShortcutsDelivered), the devices' presses of those keys are not
// reported, or each would be reported twice; modifier changes, Esc and every other key are.
//
// Every key posted tells the devices that we are posting, so that the keys the desktop injects
// for us on a virtual device are recognised as ours (see EvdevKeyboards).
//
// Main thread only; `inner` and `keyboards` outlive this object.
class EvdevKeyEvents final : public QObject, public KeyEvents {
    Q_OBJECT
public:
    EvdevKeyEvents(KeyEvents& inner, EvdevKeyboards& keyboards);
    ~EvdevKeyEvents() override;

    // The user's switch: read the devices (while observing) or leave them closed.
    void setReadingDevices(bool on);
    bool readingDevices() const { return m_reading; }
    // Whether the key shortcuts reach the application another way (the desktop portal).
    void setKeyShortcutsDelivered(bool delivered) { m_keysDelivered = delivered; }

    bool start(Observer observer, QString* error) override;
    void stop() override;
    bool isRunning() const override;
    void reenable() override;
    void setSwallowed(const std::vector<std::pair<int, std::uint64_t>>& shortcuts) override;
    void setEscapeClaimed(bool claimed) override { m_inner.setEscapeClaimed(claimed); }
    bool post(int keyCode, bool down, std::uint64_t flags) override;
    bool keysInFlight() const override { return m_inner.keysInFlight(); }
    bool isKeyDown(int keyCode) const override;
    std::uint64_t modifierFlags() const override;
    std::optional<QString> keyLabel(int keyCode) const override { return m_inner.keyLabel(keyCode); }
    double idleSeconds() const override { return m_inner.idleSeconds(); }

private:
    bool fromDevices(const KeyEvent& event);
    bool fromInner(const KeyEvent& event);
    void sourceChanged();
    void openDevices();

    KeyEvents& m_inner;
    EvdevKeyboards& m_keyboards;
    Observer m_observer;
    bool m_running = false;
    bool m_reading = false;
    bool m_keysDelivered = false;
    bool m_devicesWereSource = false;
    std::set<int> m_shortcutKeys;  // keys of the key shortcuts
};
