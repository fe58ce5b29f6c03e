#include "DesktopWayland.h"

#include "app/Permissions.h"
#include "platform/linux/DesktopSession.h"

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

}  // namespace

void preferXWaylandPlatform()
{
    if (DesktopSession::current().isWayland() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

void installWaylandAccess(Permissions& permissions)
{
    const DesktopSession session = DesktopSession::current();
    if (!session.isWayland())
        return;
    // Nothing here yet sees keys in native Wayland windows or types into them: the texts say so
    // and what the user can do, and the grant stays missing rather than pretending.
    const Permissions::WaylandAccess access{desktopOf(session), false, false, false};
    permissions.setWaylandProbe([access] { return access; });
}
