#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The global keyboard: every key press and release of the user's session, synthetic keys posted
// in the user's name, the keys and modifiers held right now, and the user's idle time.
//
// Key codes are the core's virtual key codes (the macOS numbering: 53 Esc, 9 V, 36 Return, 63 fn,
// 59 left Control, 62 right Control …) and modifier flags are the `ModifierKeys` device bits of the
// shortcut vocabulary; the backend translates from the window system.
//
// Main thread only; the observer is called on the main thread, synchronously, before the event
// reaches other applications, and its answer decides whether the event is swallowed.
struct KeyEvent {
    // Interrupted: the backend missed events for a while (the system turned observation off, or
    // the connection was reset); keys may have been released unseen. Its flags are the modifiers
    // held now. The observer reconciles and calls reenable().
    enum class Kind { KeyDown, KeyUp, FlagsChanged, Interrupted };
    Kind kind = Kind::KeyDown;
    int keyCode = 0;
    std::uint64_t flags = 0;     // modifier flags word after this event
    bool autoRepeat = false;
    bool synthetic = false;      // posted by this process (the backend recognises its own events)
};

class KeyEvents {
public:
    KeyEvents() = default;
    KeyEvents(const KeyEvents&) = delete;
    KeyEvents& operator=(const KeyEvents&) = delete;
    virtual ~KeyEvents() = default;

    // Returns true when the event should pass on to applications, false to swallow it.
    using Observer = std::function<bool(const KeyEvent&)>;

    // Starts observing. Fails (returns false, with a reason in `error`) when the window system
    // refuses, e.g. without the input permission; the caller retries later.
    virtual bool start(Observer observer, QString* error) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Turns observation back on after the system disabled it (a slow observer).
    virtual void reenable() = 0;
    // Tells the backend which key shortcuts must be swallowed (a backend that cannot swallow per
    // event, such as X11 with key grabs, grabs exactly these). Each entry is (keyCode, flags).
    virtual void setSwallowed(const std::vector<std::pair<int, std::uint64_t>>& shortcuts) { (void)shortcuts; }
    // Whether Esc should be claimed while the controller is busy.
    virtual void setEscapeClaimed(bool claimed) { (void)claimed; }

    // Posts one synthetic key event, marked as ours, to the focused application. The key means
    // what it types on a US layout (9 is "v"), whatever the user's layout: the backend presses
    // whichever key types that there. Answers false when the key could not be posted (no key of
    // the current layout types it and none could be lent to it, or the window system refused), so
    // the caller can tell the user instead of assuming it arrived.
    virtual bool post(int keyCode, bool down, std::uint64_t flags) = 0;
    // Whether keys posted earlier are still on their way (a backend that spaces its keys out or
    // holds them until the user lets go of a shortcut): whoever waits for a key's effect waits
    // from when it left.
    virtual bool keysInFlight() const { return false; }
    // Keys and modifiers held right now.
    virtual bool isKeyDown(int keyCode) const = 0;
    virtual std::uint64_t modifierFlags() const = 0;
    // What the key types on the current keyboard layout with no modifiers ("v" for 9 on a US
    // layout), for shortcut labels; nothing when the backend cannot tell.
    virtual std::optional<QString> keyLabel(int keyCode) const { (void)keyCode; return std::nullopt; }
    // Seconds since the user last pressed a key or moved the pointer.
    virtual double idleSeconds() const = 0;
};
