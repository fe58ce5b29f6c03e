#pragma once

#include "app/Permissions.h"
#include "platform/linux/EvdevKeyboards.h"

#include <QObject>

#include <memory>

class EvdevKeyEvents;
class KeyEvents;
class PortalGlobalShortcuts;

// Reading the keyboards' devices in a Wayland session, as the user's switch in the settings says
// (Permissions::kReadKeyboardsKey, off unless turned on): this is how a modifier key held alone
// reaches the hotkey monitor from every window there.
//
// keyEvents() is the session's keyboard `inner` with the devices read behind it (EvdevKeyEvents),
// to be installed in the platform in its place before the hotkey monitor starts. Key shortcuts the
// desktop portal has bound are left to the portal. Whether reading works, and why not, goes into
// the Wayland facts through describe(); the grants are looked at again whenever that changes.
//
// Main thread only; `inner`, `portal` and `permissions` outlive this object.
class KeyboardDevices final : public QObject {
    Q_OBJECT
public:
    KeyboardDevices(KeyEvents& inner, PortalGlobalShortcuts& portal, Permissions& permissions,
                    QString directory = QStringLiteral("/dev/input"),
                    EvdevKeyboards::Devices devices = EvdevKeyboards::Devices::system(), QObject* parent = nullptr);
    ~KeyboardDevices() override;

    KeyEvents& keyEvents();
    // Fills in the facts about reading the keyboards.
    void describe(Permissions::WaylandAccess& access) const;

private:
    void followSwitch();

    Permissions& m_permissions;
    EvdevKeyboards m_keyboards;
    std::unique_ptr<EvdevKeyEvents> m_keys;
};
