#pragma once

#include "TestSupport.h"
#include "base/Task.h"

// Helpers of the desktop integration tests: skipping without a server, running a task to its end
// (bounded), a test window with a focused line edit, and a second keyboard client.

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

typedef struct _XDisplay Display;

// Puts `task`'s result in `out` when it ends, for a test that turns the event loop itself.
template<typename T>
Task<> storeResult(Task<T> task, std::optional<T>* out)
{
    *out = co_await std::move(task);
}

// Processes events until `task` ends, at most `timeoutMs`: its result, or nothing on a time-out.
template<typename T>
std::optional<T> runTask(Task<T> task, int timeoutMs = 10000)
{
    std::optional<T> result;
    Task<> runner = storeResult(std::move(task), &result);
    waitUntil([&] { return result.has_value(); }, timeoutMs);
    return result;
}

bool hasXServer();
bool hasSessionBus();
bool hasSoundServer();

// A server the test script starts: absent, the test skips, or fails in CI (TestSupport.h).
#define TAVLO_REQUIRE_SERVER(present, what) TAVLO_REQUIRE(present, "no " << what)

#define TAVLO_REQUIRE_X() TAVLO_REQUIRE_SERVER(hasXServer(), "X server (scripts/test starts Xvfb)")
#define TAVLO_REQUIRE_SESSION_BUS()                                                                   \
    TAVLO_REQUIRE_SERVER(hasSessionBus(), "D-Bus session bus with the accessibility bus (scripts/test starts one)")
#define TAVLO_REQUIRE_SOUND_SERVER()                                                                  \
    TAVLO_REQUIRE_SERVER(hasSoundServer(), "PulseAudio server (scripts/test starts one with a null sink)")

// Gives a shown window another WM_CLASS (instance and class), as another program's would have.
bool setWindowClass(QWidget& window, const char* instance, const char* className);

// A top-level window with one line edit, shown, active and focused.
class TestWindow {
public:
    explicit TestWindow(const QString& title = QStringLiteral("Tavlo test window"));
    ~TestWindow();
    bool isReady() const { return m_ready; }
    QWidget& window() { return *m_window; }
    QLineEdit& field() { return *m_field; }

private:
    std::unique_ptr<QWidget> m_window;
    QLineEdit* m_field = nullptr;
    bool m_ready = false;
};

// Another X client typing through XTest, standing for the user at the keyboard.
class UserKeyboard {
public:
    UserKeyboard();
    ~UserKeyboard();
    bool isOpen() const { return m_display != nullptr; }
    void press(unsigned xKeyCode);
    void release(unsigned xKeyCode);
    void tap(unsigned xKeyCode);

private:
    Display* m_display = nullptr;
};

// Whether the X server holds the key down on any keyboard (read on a connection of its own).
bool serverHoldsKey(unsigned xKeyCode);

// X key codes the tests type.
namespace XKey {
constexpr unsigned escape = 9;
constexpr unsigned v = 55;
constexpr unsigned a = 38;
constexpr unsigned leftControl = 37;
constexpr unsigned rightControl = 105;
constexpr unsigned rightShift = 62;
constexpr unsigned leftSuper = 133;
}  // namespace XKey
