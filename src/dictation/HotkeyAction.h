#pragma once

#include <QString>

#include <array>
#include <optional>

// The four things a keyboard shortcut can be bound to. The raw values are the member names of the
// stored shortcut dictionary ("dictation.shortcuts"), so they never change.
enum class HotkeyAction {
    pushToTalk,   // hold to dictate; double-tap for hands-free
    handsFree,    // press to start hands-free dictation, press again to finish
    commandMode,  // hold to speak a command about the selected text
    pasteLast,    // paste the last dictation again
};

// Whether an action report is a key going down or coming up.
enum class HotkeyPhase { pressed, released };

namespace HotkeyActions {

// Every action, in the order settings and menus list them.
inline constexpr std::array<HotkeyAction, 4> all = {HotkeyAction::pushToTalk, HotkeyAction::handsFree,
                                                    HotkeyAction::commandMode, HotkeyAction::pasteLast};

QString rawValue(HotkeyAction action);
// The action with this raw value; any other text is no action.
std::optional<HotkeyAction> fromRawValue(const QString& raw);

}  // namespace HotkeyActions
