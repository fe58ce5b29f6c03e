#pragma once

#include "dictation/HotkeyAction.h"
#include "dictation/ModifierKeys.h"
#include "dictation/Shortcut.h"
#include "platform/KeyEvents.h"

#include <functional>
#include <memory>
#include <set>

// Turns the user's keystrokes, seen system-wide through the platform keyboard, into press and
// release reports for the bound shortcut actions. It swallows the keys that belong to a key
// shortcut, lets modifier changes and every other key through, lets the dictation controller
// claim Esc while it is busy, and says when another key goes down while a modifier-only shortcut
// is held (so that Right Ctrl + an arrow is not taken for push-to-talk). It has no timing rules:
// hold, tap and double tap are the controller's business.
//
// Reports and the other-key notice are posted to the main loop through the installed scheduler,
// so they arrive after the keyboard callback returned, in the order posted; only the Esc question
// is asked synchronously, because its answer decides whether Esc is swallowed. Within one
// keyboard event presses are reported before releases: sliding from Right Ctrl to Right Ctrl +
// Right Shift must start Command Mode before push-to-talk ends, or push-to-talk's release would
// finish a junk dictation first.
//
// Main thread only. One instance lives for the whole run.
class HotkeyMonitor {
public:
    HotkeyMonitor();
    ~HotkeyMonitor();
    HotkeyMonitor(const HotkeyMonitor&) = delete;
    HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

    static HotkeyMonitor& shared();

    std::function<void(HotkeyAction, HotkeyPhase)> onHotkey;
    std::function<void()> onOtherKeyWhileHeld;
    // Asked on a plain Esc press (no modifier held); true means the caller handled it and Esc is
    // swallowed.
    std::function<bool()> onEscape;
    // While paused, every event is passed here (the shortcut recorder listens this way).
    std::function<void(const KeyEvent&)> onPausedEvent;

    // Starts observing the keyboard. True on success or when already running; false (with the
    // log line) when the platform refuses, usually for lack of the input permission.
    bool start();
    bool isRunning() const;

    // Replaces the shortcuts to watch and forgets which actions were held. Key shortcuts are
    // handed to the platform so that a backend that swallows by grabbing grabs exactly them.
    void setBindings(const ShortcutMap& bindings);
    const ShortcutMap& bindings() const { return m_bindings; }

    // While paused, events are only observed: no report, nothing swallowed.
    void setPaused(bool paused) { m_paused = paused; }
    bool isPaused() const { return m_paused; }

    // Tells the platform whether Esc is wanted now (a backend that grabs keys grabs it only then).
    void setEscapeClaimed(bool claimed);

    const std::set<HotkeyAction>& active() const { return m_active; }
    ModifierKeys currentModifiers() const { return m_currentModifiers; }

    // The decision for one keyboard event: true lets it through, false swallows it.
    bool handle(const KeyEvent& event);

private:
    // The matching rule for a modifier-only binding against the modifiers held now.
    static bool modifiersHeld(const Shortcut& binding, ModifierKeys now);
    // The matching rule for a key binding's modifiers.
    static bool keyModifiersMatch(const Shortcut& binding, ModifierKeys now);
    void report(HotkeyAction action, HotkeyPhase phase);
    void postOtherKey();
    void reconcile(ModifierKeys now);

    ShortcutMap m_bindings;
    std::set<HotkeyAction> m_active;
    ModifierKeys m_currentModifiers;
    bool m_paused = false;
    bool m_running = false;
    // Posted work holds this weakly, so nothing is delivered after the monitor is gone.
    std::shared_ptr<HotkeyMonitor*> m_self;
};
