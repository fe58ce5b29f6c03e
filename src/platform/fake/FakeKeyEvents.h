#pragma once

#include "platform/KeyEvents.h"

#include <QList>
#include <QSet>

// Scriptable keyboard: tests type keys with send(), see what the observer decided, and inspect
// what the code posted.
class FakeKeyEvents final : public KeyEvents {
public:
    bool start(Observer observer, QString* error) override;
    void stop() override { m_observer = nullptr; }
    bool isRunning() const override { return bool(m_observer); }
    void reenable() override { ++reenableCount; }
    void setSwallowed(const std::vector<std::pair<int, std::uint64_t>>& shortcuts) override { swallowed = shortcuts; }
    void setEscapeClaimed(bool claimed) override { escapeClaimed = claimed; }
    bool post(int keyCode, bool down, std::uint64_t flags) override;
    bool isKeyDown(int keyCode) const override { return keysDown.contains(keyCode); }
    std::uint64_t modifierFlags() const override { return flags; }
    double idleSeconds() const override { return idle; }
    bool keysInFlight() const override { return inFlight && inFlight(); }

    // Delivers an event as the user would type it; returns whether it passed on (true) or was
    // swallowed. Without a running observer every event passes.
    bool send(const KeyEvent& event);
    bool keyDown(int keyCode, std::uint64_t flags = 0, bool autoRepeat = false);
    bool keyUp(int keyCode, std::uint64_t flags = 0);
    bool flagsChanged(int keyCode, std::uint64_t flags);

    struct Posted {
        int keyCode;
        bool down;
        std::uint64_t flags;
        bool operator==(const Posted&) const = default;
    };

    // Script and inspection.
    bool failStart = false;             // start() fails, as without the input permission
    QString startError = QStringLiteral("input monitoring is not allowed");
    int startAttempts = 0;
    int reenableCount = 0;
    QSet<int> keysDown;
    std::uint64_t flags = 0;
    double idle = 0;
    bool escapeClaimed = false;
    std::vector<std::pair<int, std::uint64_t>> swallowed;
    QList<Posted> posted;
    // Keys post() refuses (answers false, records nothing), as a layout no key of which types them.
    QSet<int> unpostable;
    // Called after each post, e.g. to let a fake application react to a paste.
    std::function<void(const Posted&)> onPost;
    // Whether posted keys are still on their way, as a backend that spaces keys out answers.
    std::function<bool()> inFlight;

private:
    Observer m_observer;
};
