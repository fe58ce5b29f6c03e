#pragma once

#include "dictation/HotkeyAction.h"

#include <QString>

#include <optional>

// The lines that bind Tavlo's shortcuts in a compositor's own configuration, for the desktops
// that bind keys for no one else (sway, Hyprland): each runs `tavlo shortcut press ACTION` when
// its keys go down and `tavlo shortcut release ACTION` when they come up, as a held key would.
// GNOME before 48 runs a custom shortcut's command only when its keys go down, so only actions
// that a press completes (hands-free, paste-last) fit there. The keys are the Wayland defaults
// (Ctrl+Super+Space / H / K / V); the user may pick others.
namespace KeyBindingLines {

// The command line's name of an action ("push-to-talk", "hands-free", "command", "paste-last"),
// and back (nothing for any other word).
QString commandName(HotkeyAction action);
std::optional<HotkeyAction> fromCommandName(const QString& name);

// sway's `bindsym` lines, press and release, for one action; Hyprland's `bind` and `bindr`.
QString sway(HotkeyAction action);
QString hyprland(HotkeyAction action);

// The command of a GNOME custom shortcut for one action, and the default keys as GNOME's
// settings name them ("Ctrl+Super+H").
QString gnomeCommand(HotkeyAction action);
QString gnomeKeys(HotkeyAction action);

}  // namespace KeyBindingLines
