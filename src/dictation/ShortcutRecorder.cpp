/*
 * Captures a new shortcut from raw keyboard events and hands it to the `store` callback. start()
 * pauses the hotkey monitor and routes its paused events to handle(). handle() either tracks the
 * largest modifier set held or binds a key with its family-form modifiers. Both binding paths go
 * through bind(), which calls stop() before storing. stop() clears the routing and unpauses the
 * monitor, and the destructor does the same.
 */
#include "dictation/ShortcutRecorder.h"

#include "dictation/HotkeyMonitor.h"
#include "platform/Platform.h"

namespace {

// Keys that report fn by themselves on keyboards that have it: arrows, function keys, Home, End,
// Page Up, Page Down and forward delete.
bool reportsFunctionByItself(int keyCode)
{
    switch (keyCode) {
    case 123: case 124: case 125: case 126:  // arrows
    case 115: case 119: case 116: case 121:  // Home, End, Page Up, Page Down
    case 117:                                // forward delete
        return true;
    default:
        return Shortcuts::isFunctionKey(std::uint16_t(keyCode));
    }
}

}  // namespace

ShortcutRecorder::ShortcutRecorder(HotkeyMonitor& monitor, std::function<std::optional<Shortcut>()> current,
                                   std::function<void(std::optional<Shortcut>)> store, bool allowsClearing)
    : m_monitor(monitor), m_current(std::move(current)), m_store(std::move(store)), m_allowsClearing(allowsClearing)
{
}

ShortcutRecorder::~ShortcutRecorder()
{
    // Stopping here clears the monitor's onPausedEvent lambda before the object it captures is
    // destroyed, and unpauses the monitor.
    stop();
}

QString ShortcutRecorder::label() const
{
    if (m_recording) {
        if (m_peak.isEmpty())
            return QStringLiteral("Press keys…");
        // The peak is kept after keys are released, so the label shows the largest set held so
        // far, not the keys currently down.
        return m_peak.displayString(m_peak.bitCount() == 1);
    }
    const std::optional<Shortcut> shortcut = m_current();
    return shortcut ? shortcut->displayString() : QStringLiteral("Not set");
}

bool ShortcutRecorder::canClear() const
{
    // Clearing is offered only outside a capture and only when something is bound.
    return m_allowsClearing && !m_recording && m_current().has_value();
}

void ShortcutRecorder::toggle()
{
    if (m_recording)
        stop();
    else
        start();
}

void ShortcutRecorder::start()
{
    m_recording = true;
    m_peak = {};
    m_monitor.setPaused(true);
    // The lambda captures `this`; stop() must reset it before this recorder goes away.
    m_monitor.onPausedEvent = [this](const KeyEvent& event) { handle(event); };
}

void ShortcutRecorder::stop()
{
    // The guard lets stop() be called repeatedly, from toggle, bind and the destructor, without
    // unpausing the monitor twice.
    if (!m_recording)
        return;
    m_recording = false;
    m_peak = {};
    m_monitor.onPausedEvent = nullptr;
    m_monitor.setPaused(false);
}

void ShortcutRecorder::clear()
{
    if (m_allowsClearing)
        m_store(std::nullopt);
}

void ShortcutRecorder::bind(const Shortcut& shortcut)
{
    stop();
    m_store(shortcut);
}

void ShortcutRecorder::handle(const KeyEvent& event)
{
    if (!m_recording || event.synthetic)
        return;
    ModifierKeys modifiers = ModifierKeys::fromFlags(event.flags);

    if (event.kind == KeyEvent::Kind::FlagsChanged) {
        // With >= an equal-size set also replaces the peak. Shift (1) then Shift+Super (2 ≥ 1)
        // becomes the peak; releasing Shift leaves Super (1 < 2), so the peak stays Shift+Super.
        if (modifiers.bitCount() >= m_peak.bitCount())
            m_peak = modifiers;
        // The modifiers-only shortcut is bound only when every modifier is up and at least one was
        // held.
        if (modifiers.isEmpty() && !m_peak.isEmpty())
            bind(Shortcut{m_peak, std::nullopt, std::nullopt});
        return;
    }
    if (event.kind != KeyEvent::Kind::KeyDown)
        return;

    // Esc with any modifier falls through and can be bound like any other key.
    if (event.keyCode == Shortcuts::kEscapeKeyCode && modifiers.isEmpty()) {
        stop();
        return;
    }
    // The fn bit that these keys report by themselves is dropped unless fn appeared in the peak
    // during this capture. That keeps Home pressed without fn from being recorded with fn.
    if (reportsFunctionByItself(event.keyCode) && !m_peak.contains(ModifierKeys::function))
        modifiers = modifiers.without(ModifierKeys::function);
    const ModifierKeys family = modifiers.familyForm();
    const auto keyCode = std::uint16_t(event.keyCode);
    // fn does not count as a modifier here. A plain key with only fn beeps, while F-keys pass with
    // no modifier at all.
    if (family.without(ModifierKeys::function).isEmpty() && !Shortcuts::isFunctionKey(keyCode)) {
        if (Sounds* sounds = Platform::current().sounds)
            sounds->beep();
        return;
    }
    bind(Shortcut{family, keyCode, Shortcut::label(keyCode)});
}
