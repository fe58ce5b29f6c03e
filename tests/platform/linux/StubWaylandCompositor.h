#pragma once

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

struct wl_display;

// A compositor that offers a seat and the data-control manager and otherwise does nothing, on a
// socket of its own (socketPath()), served on a thread of its own until stop(). Enough for a
// client to connect, bind and create its data device, and then to see the compositor go away.
class StubWaylandCompositor {
public:
    StubWaylandCompositor();
    ~StubWaylandCompositor();
    StubWaylandCompositor(const StubWaylandCompositor&) = delete;
    StubWaylandCompositor& operator=(const StubWaylandCompositor&) = delete;

    bool isListening() const { return m_display != nullptr; }
    // Absolute, as WAYLAND_DISPLAY may be.
    QString socketPath() const { return m_folder.path() + QStringLiteral("/wayland-stub"); }
    // Ends the compositor: every client's connection closes.
    void stop();

private:
    QTemporaryDir m_folder;
    wl_display* m_display = nullptr;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};
