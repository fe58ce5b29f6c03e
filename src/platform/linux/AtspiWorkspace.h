#pragma once

#include "platform/Workspace.h"

#include <QFutureWatcher>
#include <QThreadPool>

#include <memory>

class AtspiAccessibility;

// Applications as the accessibility bus shows them, for a Wayland session: there no window system
// tells an X11 client which window is in front (XWayland's _NET_ACTIVE_WINDOW knows only X11
// windows), but every toolkit tells the accessibility bus which element has the focus, Wayland and
// X11 applications alike. The frontmost application is the application of the focused element;
// its identifier is the name the application gives itself on the bus (for GTK its program name,
// which is also its X11 WM_CLASS instance) and its process comes from the bus. The running
// applications are the applications on the bus; asking each of them takes a while, so the list is
// read in the background and runningApplications() answers the last one read (nothing before the
// first read has ended) and starts another.
//
// While the accessibility bus is off, or no element has the focus, there is no frontmost
// application. Addresses are opened by `opener` (the X11 workspace: Qt's desktop services).
//
// Each query waits on the bus for at most a moment. Main thread only; `accessibility` and `opener`
// outlive this object.
class AtspiWorkspace final : public Workspace {
public:
    AtspiWorkspace(AtspiAccessibility& accessibility, Workspace& opener);
    ~AtspiWorkspace() override;

    std::optional<RunningApp> frontmostApplication() const override;
    QList<RunningApp> runningApplications() const override;
    bool openUrl(const QUrl& url) override;

    // How long one query waits for the bus.
    static constexpr double queryTimeoutSeconds = 0.3;

    // The whole list may take longer: it is read off the main thread.
    static constexpr double listTimeoutSeconds = 2.0;

private:
    AtspiAccessibility& m_accessibility;
    Workspace& m_opener;
    mutable QThreadPool m_reader;
    mutable std::unique_ptr<QFutureWatcher<QList<RunningApp>>> m_reading;
    mutable std::optional<QList<RunningApp>> m_running;
};
