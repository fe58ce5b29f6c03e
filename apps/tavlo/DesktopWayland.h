#pragma once

#include "platform/linux/DesktopSession.h"
#include "platform/linux/PortalGlobalShortcuts.h"

#include "dictation/Shortcut.h"

#include <memory>
#include <optional>

class AppSettings;
class HotkeyMonitor;
class Permissions;
class QObject;
class SingleInstance;

// Tavlo's place in a Wayland session. The application stays an X11 client through XWayland, so
// that the flow bar can place itself and stay on top (a Wayland client may do neither), and the
// grants say what a Wayland session lets it do beyond XWayland. In an X11 session these calls do
// nothing.

// Before the QApplication is made: Qt's xcb platform, unless the user chose a platform.
void preferXWaylandPlatform();

// A key shortcut in the portal's notation ("CTRL+LOGO+space"); nothing for a modifier-only
// shortcut (the portal cannot bind one) or a key it has no name for here.
std::optional<QString> portalTrigger(const Shortcut& shortcut);

// After the platform and the settings are there and before the application decides whether to
// show the setup guide: the accessibility grant, the guide's step and the settings' row follow the Wayland facts,
// and the actions are bound through the desktop portal's global shortcuts (the desktop asks the
// user once) with `settings`' key shortcuts as preferred triggers (the Wayland defaults for
// modifier-only ones; bound again when they change), whose presses and releases reach `monitor`'s listener as the keyboard's would.
// Typing goes through the portal's remote desktop (keyboard only; the desktop asks once, and its
// restore token is kept in the platform's credential store), and the frontmost application comes
// from the accessibility bus: the platform's key events and workspace are replaced for as long as
// the result lives, and the grant counts typing only once the user consented. The result (the
// global shortcuts' client, owning the rest) lives as long as the application; empty in an X11
// session. Tests give the session and their scripted portal's bus name.
std::unique_ptr<QObject> installWayland(Permissions& permissions, HotkeyMonitor& monitor, AppSettings& settings,
                                        const DesktopSession& session = DesktopSession::current(),
                                        const QString& portalService = QString::fromLatin1(PortalGlobalShortcuts::kPortalService));

// Presses and releases sent with `tavlo shortcut` (a key binding in the desktop's own
// configuration) reach `monitor`'s listener as a held key's would; in a Wayland session (`wayland`
// is installWayland's result) the keys Tavlo posts wait for their release, as for the portal's
// shortcuts. A press of hands-free or paste-last, which the press completes, counts as pressed
// and released at once: GNOME's custom shortcuts send no release. The first one is remembered (Permissions::kKeyBindingSeenKey): the grant then counts
// the binding as the way Tavlo sees its shortcuts.
void acceptKeyBindings(SingleInstance& instance, HotkeyMonitor& monitor, Permissions& permissions, QObject* wayland);
