#include "DesktopKeyboards.h"

#include "base/SettingsStore.h"
#include "platform/linux/EvdevKeyEvents.h"
#include "platform/linux/PortalGlobalShortcuts.h"

KeyboardDevices::KeyboardDevices(KeyEvents& inner, PortalGlobalShortcuts& portal, Permissions& permissions,
                                 QString directory, EvdevKeyboards::Devices devices, QObject* parent)
    : QObject(parent), m_permissions(permissions), m_keyboards(std::move(directory), std::move(devices)),
      m_keys(std::make_unique<EvdevKeyEvents>(inner, m_keyboards))
{
    const auto delivered = [this, &portal] {
        m_keys->setKeyShortcutsDelivered(portal.state() == PortalGlobalShortcuts::State::bound);
    };
    connect(&portal, &PortalGlobalShortcuts::stateChanged, this, delivered);
    delivered();
    connect(&m_keyboards, &EvdevKeyboards::stateChanged, this, [this] { m_permissions.refresh(); });
    connect(&SettingsStore::shared(), &SettingsStore::changed, this, [this](const QString& key) {
        if (key == QLatin1String(Permissions::kReadKeyboardsKey))
            followSwitch();
    });
    followSwitch();
}

KeyboardDevices::~KeyboardDevices()
{
    // The devices close before the keyboard that observed through them goes.
    disconnect(&m_keyboards, nullptr, this, nullptr);
    m_keys.reset();
}

KeyEvents& KeyboardDevices::keyEvents()
{
    return *m_keys;
}

void KeyboardDevices::followSwitch()
{
    const bool on = SettingsStore::shared().boolean(QString::fromLatin1(Permissions::kReadKeyboardsKey));
    if (on == m_keys->readingDevices())
        return;
    m_keys->setReadingDevices(on);
    // Turned on before the keyboard observes: nothing opens until then, and the texts say so.
    m_permissions.refresh();
}

void KeyboardDevices::describe(Permissions::WaylandAccess& access) const
{
    using Reading = Permissions::WaylandAccess::KeyboardReading;
    access.keyboardDevices = m_keyboards.isReading();
    if (!m_keys->readingDevices()) {
        access.keyboardReading = Reading::off;
        return;
    }
    switch (m_keyboards.state()) {
    case EvdevKeyboards::State::reading: access.keyboardReading = Reading::reading; return;
    case EvdevKeyboards::State::noAccess:
        access.keyboardReading = EvdevKeyboards::joinedInputGroupSinceLogin() ? Reading::needsNewLogin
                                                                              : Reading::notInInputGroup;
        return;
    case EvdevKeyboards::State::noKeyboard: access.keyboardReading = Reading::noKeyboard; return;
    case EvdevKeyboards::State::stopped: access.keyboardReading = Reading::off; return;
    }
}
