#pragma once

#include "dictation/HotkeyAction.h"
#include "dictation/ModifierKeys.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

// A keyboard shortcut: a key with modifiers (Ctrl Super V), or modifiers held on their own with no
// other key (Right Ctrl alone). Key codes are the core's virtual key codes (9 V, 49 Space, 53 Esc).
struct Shortcut {
    ModifierKeys modifiers;
    std::optional<std::uint16_t> keyCode;  // absent for a modifier-only shortcut
    std::optional<QString> keyLabel;       // the key's label as captured; absent for modifier-only

    bool isModifierOnly() const { return !keyCode.has_value(); }

    // What the user sees: a modifier-only shortcut names the sides when it is a single key
    // ("Right Ctrl") and is "None" when empty; a key shortcut is "Ctrl Super V", or "F5" alone.
    QString displayString() const;

    // Whether a modifier-only shortcut is held when exactly `pressed` is down. A single-key
    // shortcut wants exactly that key (Right Alt alone, not both Alts); a combination matches with
    // either side of each family. The hotkey monitor uses the same rule for live events, so that a
    // shortcut it reported as pressed is also found held when it reconciles.
    bool matchesModifiers(ModifierKeys pressed) const;

    // The label of a key code: the fixed names (Space, Esc, F1 …), else the character the key
    // types on the current layout, upper-cased, else "Key 93".
    static QString label(std::uint16_t keyCode);

    bool operator==(const Shortcut&) const = default;
};

using ShortcutMap = std::map<HotkeyAction, Shortcut>;

namespace Shortcuts {

inline constexpr std::uint16_t kEscapeKeyCode = 53;

// The shortcuts used when nothing valid is stored. PC keyboards do not report fn, so push-to-talk
// is Right Ctrl held alone, Command Mode Right Ctrl + Right Shift, paste-last Ctrl Super V;
// hands-free has none.
ShortcutMap defaults();

// The stored form: one JSON object keyed by the actions' raw values, each a shortcut object with
// "modifiers", and "keyCode" and "keyLabel" when present.
QByteArray encode(const ShortcutMap& shortcuts);
// Reads the stored form. Members not named after an action are dropped; when the data is not a
// JSON object or a shortcut in it is malformed, nothing is returned (callers use the defaults). A
// decoded map replaces the defaults entirely: an action without a member has no shortcut.
std::optional<ShortcutMap> decode(const QByteArray& json);

// Whether a key may be bound without Ctrl, Alt, Shift or Super (F1 to F20).
bool isFunctionKey(std::uint16_t keyCode);

}  // namespace Shortcuts
