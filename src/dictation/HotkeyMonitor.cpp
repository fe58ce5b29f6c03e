#include "dictation/HotkeyMonitor.h"

#include "base/Env.h"
#include "base/Log.h"
#include "base/Scheduler.h"
#include "platform/Platform.h"

#include <vector>

HotkeyMonitor::HotkeyMonitor() : m_self(std::make_shared<HotkeyMonitor*>(this)) {}

// The keyboard is left observing: the platform may already be gone when the shared monitor is
// destroyed at exit. The observer holds the monitor weakly and lets every event pass afterwards.
HotkeyMonitor::~HotkeyMonitor() = default;

HotkeyMonitor& HotkeyMonitor::shared()
{
    static HotkeyMonitor monitor;
    return monitor;
}

bool HotkeyMonitor::start()
{
    KeyEvents* keys = Platform::current().keyEvents;
    if (m_running && keys && keys->isRunning())
        return true;
    QString error;
    std::weak_ptr<HotkeyMonitor*> weak = m_self;
    auto observer = [weak](const KeyEvent& event) {
        const auto self = weak.lock();
        return self ? (*self)->handle(event) : true;
    };
    if (!keys || !keys->start(observer, &error)) {
        Log::line(QStringLiteral("could not create event tap (Accessibility permission missing?)"));
        if (!error.isEmpty())
            Log::line(QStringLiteral("keyboard: ") + error);
        return false;
    }
    m_running = true;
    setBindings(m_bindings);
    return true;
}

bool HotkeyMonitor::isRunning() const
{
    KeyEvents* keys = Platform::current().keyEvents;
    return m_running && keys && keys->isRunning();
}

void HotkeyMonitor::setBindings(const ShortcutMap& bindings)
{
    m_bindings = bindings;
    m_active.clear();
    if (KeyEvents* keys = Platform::current().keyEvents) {
        std::vector<std::pair<int, std::uint64_t>> swallowed;
        for (const auto& [action, shortcut] : m_bindings) {
            if (shortcut.keyCode)
                swallowed.emplace_back(int(*shortcut.keyCode), std::uint64_t(shortcut.modifiers.rawValue));
        }
        keys->setSwallowed(swallowed);
    }
}

void HotkeyMonitor::setEscapeClaimed(bool claimed)
{
    if (KeyEvents* keys = Platform::current().keyEvents)
        keys->setEscapeClaimed(claimed);
}

bool HotkeyMonitor::modifiersHeld(const Shortcut& binding, ModifierKeys now)
{
    return binding.matchesModifiers(now);
}

bool HotkeyMonitor::keyModifiersMatch(const Shortcut& binding, ModifierKeys now)
{
    // The keyboard sets fn by itself on arrows, function keys and the like, so fn counts only for
    // a binding that asks for it.
    if (binding.modifiers.contains(ModifierKeys::function)) {
        if (!now.contains(ModifierKeys::function))
            return false;
    } else {
        now = now.without(ModifierKeys::function);
    }
    return now.familyForm() == binding.modifiers.familyForm();
}

bool HotkeyMonitor::handle(const KeyEvent& event)
{
    if (event.synthetic)
        return true;
    if (event.kind == KeyEvent::Kind::Interrupted) {
        reconcile(ModifierKeys::fromFlags(event.flags));
        return true;
    }
    m_currentModifiers = ModifierKeys::fromFlags(event.flags);
    if (m_paused) {
        if (onPausedEvent)
            onPausedEvent(event);
        return true;
    }
    const ModifierKeys now = m_currentModifiers;

    switch (event.kind) {
    case KeyEvent::Kind::KeyUp:
        for (const auto& [action, binding] : m_bindings) {
            if (binding.keyCode && int(*binding.keyCode) == event.keyCode && m_active.count(action)) {
                // Releasing the key ends the action even when its modifiers are still down.
                m_active.erase(action);
                report(action, HotkeyPhase::released);
                return false;
            }
        }
        return true;

    case KeyEvent::Kind::FlagsChanged: {
        std::vector<HotkeyAction> pressed;
        std::vector<HotkeyAction> released;
        for (const auto& [action, binding] : m_bindings) {
            if (!binding.isModifierOnly())
                continue;
            const bool held = modifiersHeld(binding, now);
            if (held && !m_active.count(action))
                pressed.push_back(action);
            else if (!held && m_active.count(action))
                released.push_back(action);
        }
        for (HotkeyAction action : pressed) {
            m_active.insert(action);
            report(action, HotkeyPhase::pressed);
        }
        for (HotkeyAction action : released) {
            m_active.erase(action);
            report(action, HotkeyPhase::released);
        }
        return true;  // modifier changes always reach the applications
    }

    case KeyEvent::Kind::KeyDown: {
        for (const auto& [action, binding] : m_bindings) {
            if (!binding.keyCode || int(*binding.keyCode) != event.keyCode || !keyModifiersMatch(binding, now))
                continue;
            if (event.autoRepeat)
                return false;
            if (!m_active.count(action)) {
                m_active.insert(action);
                report(action, HotkeyPhase::pressed);
            }
            return false;
        }
        if (event.autoRepeat)
            return true;
        if (event.keyCode == Shortcuts::kEscapeKeyCode && now.isEmpty() && onEscape && onEscape())
            return false;
        for (HotkeyAction action : m_active) {
            const auto it = m_bindings.find(action);
            if (it != m_bindings.end() && it->second.isModifierOnly()) {
                postOtherKey();
                break;
            }
        }
        return true;
    }

    case KeyEvent::Kind::Interrupted:
        break;
    }
    return true;
}

void HotkeyMonitor::reconcile(ModifierKeys now)
{
    KeyEvents* keys = Platform::current().keyEvents;
    if (keys)
        keys->reenable();
    m_currentModifiers = now;
    std::vector<HotkeyAction> gone;
    for (HotkeyAction action : m_active) {
        const auto it = m_bindings.find(action);
        if (it == m_bindings.end()) {
            gone.push_back(action);
            continue;
        }
        const Shortcut& binding = it->second;
        const bool held = binding.isModifierOnly() ? binding.matchesModifiers(now)
                                                   : (keys && keys->isKeyDown(*binding.keyCode));
        if (!held)
            gone.push_back(action);
    }
    for (HotkeyAction action : gone) {
        m_active.erase(action);
        report(action, HotkeyPhase::released);
    }
}

void HotkeyMonitor::report(HotkeyAction action, HotkeyPhase phase)
{
    std::weak_ptr<HotkeyMonitor*> weak = m_self;
    Env::scheduler().post([weak, action, phase] {
        if (auto self = weak.lock()) {
            if ((*self)->onHotkey)
                (*self)->onHotkey(action, phase);
        }
    });
}

void HotkeyMonitor::postOtherKey()
{
    std::weak_ptr<HotkeyMonitor*> weak = m_self;
    Env::scheduler().post([weak] {
        if (auto self = weak.lock()) {
            if ((*self)->onOtherKeyWhileHeld)
                (*self)->onOtherKeyWhileHeld();
        }
    });
}
