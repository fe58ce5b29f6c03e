#include "app/KeyBindingLines.h"

namespace {

struct Line {
    HotkeyAction action;
    const char* name;
    const char* key;    // the keysym both compositors take
    const char* label;  // the key as GNOME's settings show it
};

constexpr Line kLines[] = {
    {HotkeyAction::pushToTalk, "push-to-talk", "space", "Space"},
    {HotkeyAction::handsFree, "hands-free", "h", "H"},
    {HotkeyAction::commandMode, "command", "k", "K"},
    {HotkeyAction::pasteLast, "paste-last", "v", "V"},
};

const Line& lineOf(HotkeyAction action)
{
    for (const Line& line : kLines) {
        if (line.action == action)
            return line;
    }
    return kLines[0];
}

}  // namespace

QString KeyBindingLines::commandName(HotkeyAction action)
{
    return QString::fromLatin1(lineOf(action).name);
}

std::optional<HotkeyAction> KeyBindingLines::fromCommandName(const QString& name)
{
    for (const Line& line : kLines) {
        if (name == QLatin1String(line.name))
            return line.action;
    }
    return std::nullopt;
}

QString KeyBindingLines::sway(HotkeyAction action)
{
    const Line& line = lineOf(action);
    // A held key repeats sway's bindings unless told otherwise: one press is enough.
    return QStringLiteral("bindsym --no-repeat Ctrl+Mod4+%1 exec tavlo shortcut press %2\n"
                          "bindsym --release Ctrl+Mod4+%1 exec tavlo shortcut release %2")
        .arg(QLatin1String(line.key), QLatin1String(line.name));
}

QString KeyBindingLines::hyprland(HotkeyAction action)
{
    const Line& line = lineOf(action);
    return QStringLiteral("bind = CTRL SUPER, %1, exec, tavlo shortcut press %2\n"
                          "bindr = CTRL SUPER, %1, exec, tavlo shortcut release %2")
        .arg(QLatin1String(line.key), QLatin1String(line.name));
}

QString KeyBindingLines::gnomeCommand(HotkeyAction action)
{
    return QStringLiteral("tavlo shortcut press ") + QLatin1String(lineOf(action).name);
}

QString KeyBindingLines::gnomeKeys(HotkeyAction action)
{
    return QStringLiteral("Ctrl+Super+") + QLatin1String(lineOf(action).label);
}
