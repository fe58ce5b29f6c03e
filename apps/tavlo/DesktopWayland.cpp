#include "DesktopWayland.h"

#include "app/Permissions.h"
#include "dictation/HotkeyAction.h"
#include "dictation/HotkeyMonitor.h"

#include <QtGlobal>

namespace {

Permissions::WaylandAccess::Desktop desktopOf(const DesktopSession& session)
{
    switch (session.compositor) {
    case DesktopSession::Compositor::gnome: return Permissions::WaylandAccess::Desktop::gnome;
    case DesktopSession::Compositor::kde: return Permissions::WaylandAccess::Desktop::kde;
    case DesktopSession::Compositor::other: break;
    }
    return Permissions::WaylandAccess::Desktop::other;
}

void report(HotkeyMonitor& monitor, const QString& id, HotkeyPhase phase)
{
    // While the shortcut recorder listens, the monitor reports nothing; neither does the portal.
    const std::optional<HotkeyAction> action = HotkeyActions::fromRawValue(id);
    if (action && !monitor.isPaused() && monitor.onHotkey)
        monitor.onHotkey(*action, phase);
}

}  // namespace

void preferXWaylandPlatform()
{
    if (DesktopSession::current().isWayland() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

std::unique_ptr<QObject> installWayland(Permissions& permissions, HotkeyMonitor& monitor, const DesktopSession& session,
                                        const QString& portalService)
{
    if (!session.isWayland())
        return nullptr;
    auto shortcuts = std::make_unique<PortalGlobalShortcuts>(QDBusConnection::sessionBus(), portalService);
    PortalGlobalShortcuts* portal = shortcuts.get();
    QObject::connect(portal, &PortalGlobalShortcuts::activated, portal,
                     [&monitor](const QString& id) { report(monitor, id, HotkeyPhase::pressed); });
    QObject::connect(portal, &PortalGlobalShortcuts::deactivated, portal,
                     [&monitor](const QString& id) { report(monitor, id, HotkeyPhase::released); });
    QObject::connect(portal, &PortalGlobalShortcuts::stateChanged, &permissions, [&permissions] { permissions.refresh(); });

    // Nothing here types into native Wayland windows yet, and the keyboards' devices are not
    // read: the grant stays missing and the texts say so and what the user can do.
    const Permissions::WaylandAccess::Desktop desktop = desktopOf(session);
    permissions.setWaylandProbe(
        [portal, desktop] {
            return Permissions::WaylandAccess{desktop, portal->state() == PortalGlobalShortcuts::State::bound, false,
                                              false, portal->problem()};
        },
        // After a refusal (or a portal that was not there yet) the guide's button asks again.
        [portal] {
            using State = PortalGlobalShortcuts::State;
            if (portal->state() == State::refused || portal->state() == State::unavailable)
                portal->bind(PortalGlobalShortcuts::defaultBindings());
        });
    portal->bind(PortalGlobalShortcuts::defaultBindings());
    return shortcuts;
}
