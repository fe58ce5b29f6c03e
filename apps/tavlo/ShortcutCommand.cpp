// "tavlo shortcut press|release ACTION": a key binding in the desktop's own configuration presses
// or releases one of Tavlo's shortcuts in the running application, as holding its keys would.
// For desktops that let no application see keys in other windows (sway, Hyprland, GNOME before 48).

#include "app/KeyBindingLines.h"
#include "app/SingleInstance.h"

#include <QStringList>

#include <cstdio>

namespace {

QString usage()
{
    QString text = QStringLiteral(
        "Usage: tavlo shortcut press|release ACTION\n"
        "Presses or releases one of Tavlo's shortcuts in the running Tavlo, as holding its keys would.\n"
        "ACTION is push-to-talk, hands-free, command or paste-last. Run it from a key binding of your\n"
        "desktop: press when the keys go down, release when they come up.\n"
        "\n"
        "sway (~/.config/sway/config):\n");
    for (HotkeyAction action : HotkeyActions::all)
        text += KeyBindingLines::sway(action) + u'\n';
    text += QStringLiteral("\nHyprland (~/.config/hypr/hyprland.conf):\n");
    for (HotkeyAction action : HotkeyActions::all)
        text += KeyBindingLines::hyprland(action) + u'\n';
    // GNOME before 48 runs a custom shortcut's command only when its keys go down.
    text += QStringLiteral("\nGNOME (Settings, Keyboard, View and Customize Shortcuts, Custom Shortcuts), which runs the\n"
                           "command only when the keys go down: one press starts a dictation, the next finishes it:\n")
        + KeyBindingLines::gnomeCommand(HotkeyAction::handsFree) + QStringLiteral("  (") + KeyBindingLines::gnomeKeys(HotkeyAction::handsFree)
        + QStringLiteral(")\n");
    return text;
}

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

}  // namespace

int runShortcutCommand(const QStringList& arguments)
{
    if (arguments.size() == 1 && (arguments.first() == u"--help" || arguments.first() == u"-h")) {
        std::fputs(usage().toUtf8().constData(), stdout);
        return 0;
    }
    const bool pressed = arguments.value(0) == u"press";
    const std::optional<HotkeyAction> action = KeyBindingLines::fromCommandName(arguments.value(1));
    if (arguments.size() != 2 || (!pressed && arguments.first() != u"release") || !action) {
        printError(usage().section(u'\n', 0, 3));
        return 2;
    }
    switch (SingleInstance().sendShortcut(HotkeyActions::rawValue(*action), pressed)) {
    case SingleInstance::Delivery::delivered:
        return 0;
    case SingleInstance::Delivery::notRunning:
        printError(QStringLiteral("tavlo: Tavlo is not running; start it first."));
        return 1;
    case SingleInstance::Delivery::otherUser:
        printError(QStringLiteral("tavlo: the Tavlo socket belongs to another user; nothing was sent."));
        return 1;
    case SingleInstance::Delivery::failed:
        printError(QStringLiteral("tavlo: Tavlo stopped listening before the shortcut was sent."));
        return 1;
    }
    return 1;
}
