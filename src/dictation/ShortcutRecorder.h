#pragma once

#include "dictation/ModifierKeys.h"
#include "dictation/Shortcut.h"
#include "platform/KeyEvents.h"

#include <functional>
#include <optional>

class HotkeyMonitor;

// The logic of the settings control that captures a new shortcut from the keyboard. The view
// shows label() on its button, calls toggle() when the button is pressed, shows a clear button
// when canClear() and calls clear() from it; stop() when the view goes away.
//
// While capturing, the hotkey monitor is paused (so pressing the current push-to-talk shortcut
// does not start a dictation) and its keyboard events are handed to handle():
// - modifiers alone: the largest set held during the capture is bound, side bits kept, once every
//   modifier is up (Shift, then Super, then release Shift first gives Shift Super);
// - a key with Ctrl, Alt, Shift or Super, or F1–F20 alone: bound side-agnostic with its label;
// - Esc with no modifier ends the capture and keeps the old shortcut;
// - any other key without a modifier beeps and the capture goes on.
// Whether another action already has the same shortcut is not checked.
//
// Main thread only.
class ShortcutRecorder {
public:
    // `current` reads the bound shortcut; `store` binds a new one (nothing clears it).
    ShortcutRecorder(HotkeyMonitor& monitor, std::function<std::optional<Shortcut>()> current,
                     std::function<void(std::optional<Shortcut>)> store, bool allowsClearing);
    ~ShortcutRecorder();
    ShortcutRecorder(const ShortcutRecorder&) = delete;
    ShortcutRecorder& operator=(const ShortcutRecorder&) = delete;

    bool isRecording() const { return m_recording; }
    ModifierKeys peak() const { return m_peak; }

    // The button's text: while capturing the modifiers held at most ("Press keys…" before any),
    // otherwise the bound shortcut or "Not set".
    QString label() const;
    bool canClear() const;

    void toggle();  // starts a capture, or ends it without change
    void stop();    // ends a capture without changing the binding
    void clear();

    // One keyboard event during a capture; events outside a capture are ignored.
    void handle(const KeyEvent& event);

private:
    void start();
    void bind(const Shortcut& shortcut);

    HotkeyMonitor& m_monitor;
    std::function<std::optional<Shortcut>()> m_current;
    std::function<void(std::optional<Shortcut>)> m_store;
    bool m_allowsClearing;
    bool m_recording = false;
    ModifierKeys m_peak;
};
