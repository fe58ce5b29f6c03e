#pragma once

#include "platform/Accessibility.h"
#include "platform/Workspace.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QThread;
class AtspiWorker;

// The accessibility service of the Linux desktop: AT-SPI 2, spoken over its own D-Bus bus.
//
// All AT-SPI traffic runs on one worker thread of its own, with its own bus connection: a query
// from the caller's thread is posted there and waited for at most its time-out, after which the
// caller gets nothing and the worker's late answer is dropped. Every D-Bus call is bounded by
// what is left of that time-out, so a hung application delays the worker no longer than it.
//
// The focused element is the one that last announced that it gained focus (the worker listens
// for focus events) while it still says so, and otherwise the element with the focused state
// found under the active window. AT-SPI counts text offsets in code points; they are converted to
// UTF-16 units here (an application whose character count shows that it already counts UTF-16
// units, as Qt's does, is taken as it is). Password fields (the password-text role) answer nothing but their role.
//
// The service is usable when the accessibility bus answers and applications are told to expose
// their interface (org.a11y.Status IsEnabled); requestAccess turns that on for the session.
class AtspiAccessibility final : public Accessibility {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;

    // Further conditions of isTrusted (on X11: the input extensions), checked after the bus.
    void setExtraCheck(std::function<bool()> check) { m_extraCheck = std::move(check); }

    bool isTrusted() const override;
    void requestAccess() override;
    ElementPtr focusedElement(double timeoutSeconds) override;
    std::optional<std::uint64_t> focusChanges() const override;
    std::optional<QString> focusedWindowTitle(qint64 pid, double timeoutSeconds) override;
    std::optional<QString> pageAddress(qint64 pid, double timeoutSeconds) override;

    // The application of the focused element, as the accessibility bus names it (in a Wayland
    // session, where no window system says which window is in front, this is how to know), with
    // the title of the top-level window (frame or dialog) the element sits in.
    struct FocusedApplication {
        RunningApp app;
        std::optional<QString> windowTitle;
    };
    std::optional<FocusedApplication> focusedApplication(double timeoutSeconds);
    // Every application on the accessibility bus that has a window, once each.
    QList<RunningApp> applications(double timeoutSeconds);

    // Used when a caller gives no time-out of its own (element queries take the time-out of the
    // query that found the element).
    static constexpr double defaultTimeoutSeconds = 0.25;

private:
    QThread* m_thread = nullptr;
    AtspiWorker* m_worker = nullptr;
    std::function<bool()> m_extraCheck;
    mutable std::mutex m_trustMutex;  // isTrusted runs on the main thread and in the pool
    mutable std::chrono::steady_clock::time_point m_trustedCheckedAt{};
    mutable bool m_trusted = false;
};
