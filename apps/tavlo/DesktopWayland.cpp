#include "DesktopWayland.h"

#include "DesktopKeyboards.h"

#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "dictation/HotkeyAction.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/Platform.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/AtspiWorkspace.h"
#include "platform/linux/PortalKeyEvents.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/X11LayoutKeys.h"

#include <QSet>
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

// The keys with a name of their own, as the keysym names the portal expects.
struct NamedKey {
    std::uint16_t code;
    const char* name;
};
constexpr NamedKey kNamedKeys[] = {
    {49, "space"}, {36, "Return"}, {48, "Tab"}, {53, "Escape"}, {51, "BackSpace"}, {117, "Delete"},
    {123, "Left"}, {124, "Right"}, {126, "Up"}, {125, "Down"}, {115, "Home"}, {119, "End"},
    {116, "Prior"}, {121, "Next"}, {76, "KP_Enter"},
};

// The stored shortcuts where the portal can bind them, the Wayland defaults elsewhere.
QList<PortalGlobalShortcuts::Binding> bindingsFor(const ShortcutMap& stored)
{
    QList<PortalGlobalShortcuts::Binding> bindings = PortalGlobalShortcuts::defaultBindings();
    for (PortalGlobalShortcuts::Binding& binding : bindings) {
        const std::optional<HotkeyAction> action = HotkeyActions::fromRawValue(binding.id);
        const auto shortcut = action ? stored.find(*action) : stored.end();
        if (shortcut == stored.end())
            continue;
        if (const std::optional<QString> trigger = portalTrigger(shortcut->second))
            binding.preferredTrigger = *trigger;
    }
    return bindings;
}

// Typing and the frontmost application for the session's native windows, installed in the
// platform in place of the X11 ones for as long as this object lives.
class WaylandTyping final : public QObject {
public:
    WaylandTyping(const QString& portalService, PortalGlobalShortcuts& shortcuts, Permissions& permissions,
                  QObject* parent)
        : QObject(parent)
    {
        m_previous = Platform::current();
        Platform platform = m_previous;
        m_portal = new PortalRemoteDesktop(platform.credentials, QDBusConnection::sessionBus(), portalService, this);
        if (platform.keyEvents) {
            // XWayland's keyboard map is the compositor's layout: it says where each symbol is.
            m_layout = std::make_unique<X11LayoutKeys>();
            m_keys = std::make_unique<PortalKeyEvents>(*platform.keyEvents, *m_portal, m_layout.get());
            // The devices' reader wraps the portal's keyboard, so that the keys the portal posts
            // mark the keys the devices see injected as ours.
            m_devices = std::make_unique<KeyboardDevices>(*m_keys, shortcuts, permissions);
            platform.keyEvents = &m_devices->keyEvents();
        }
        // The accessibility bus knows the focus in Wayland and X11 windows alike.
        if (auto* accessibility = dynamic_cast<AtspiAccessibility*>(platform.accessibility); accessibility && platform.workspace) {
            m_workspace = std::make_unique<AtspiWorkspace>(*accessibility, *platform.workspace);
            platform.workspace = m_workspace.get();
        }
        m_installed = platform;
        Platform::install(platform);
    }
    ~WaylandTyping() override
    {
        // Put back what was there unless someone installed another platform meanwhile.
        Platform& current = Platform::current();
        if (current.keyEvents == m_installed.keyEvents && current.workspace == m_installed.workspace) {
            current.keyEvents = m_previous.keyEvents;
            current.workspace = m_previous.workspace;
        }
    }

    PortalRemoteDesktop& portal() { return *m_portal; }
    // Null without a keyboard in the platform.
    PortalKeyEvents* keys() { return m_keys.get(); }
    KeyboardDevices* devices() { return m_devices.get(); }

private:
    Platform m_previous;
    Platform m_installed;
    PortalRemoteDesktop* m_portal = nullptr;
    std::unique_ptr<X11LayoutKeys> m_layout;
    std::unique_ptr<PortalKeyEvents> m_keys;
    // Goes before the portal's keyboard it wraps.
    std::unique_ptr<KeyboardDevices> m_devices;
    std::unique_ptr<AtspiWorkspace> m_workspace;
};

void report(HotkeyMonitor& monitor, const QString& id, HotkeyPhase phase)
{
    // While the shortcut recorder listens, the monitor reports nothing; neither does the portal.
    const std::optional<HotkeyAction> action = HotkeyActions::fromRawValue(id);
    if (action && !monitor.isPaused() && monitor.onHotkey)
        monitor.onHotkey(*action, phase);
}

}  // namespace

std::optional<QString> portalTrigger(const Shortcut& shortcut)
{
    if (!shortcut.keyCode || shortcut.modifiers.intersects(ModifierKeys::function))
        return std::nullopt;
    const std::uint16_t code = *shortcut.keyCode;
    QString key;
    for (const NamedKey& named : kNamedKeys) {
        if (named.code == code)
            key = QString::fromLatin1(named.name);
    }
    if (key.isEmpty()) {
        // F1 … F20 and the letters and digits keep their labels (a letter in lower case).
        const QString label = Shortcut::label(code);
        const bool functionKey = Shortcuts::isFunctionKey(code);
        const bool plain = label.size() == 1 && label[0].isLetterOrNumber() && label[0].unicode() < 0x80;
        if (!functionKey && !plain)
            return std::nullopt;
        key = functionKey ? label : label.toLower();
    }
    QStringList parts;
    const ModifierKeys modifiers = shortcut.modifiers;
    if (modifiers.intersects(ModifierKeys::controlFamily))
        parts << QStringLiteral("CTRL");
    if (modifiers.intersects(ModifierKeys::optionFamily))
        parts << QStringLiteral("ALT");
    if (modifiers.intersects(ModifierKeys::shiftFamily))
        parts << QStringLiteral("SHIFT");
    if (modifiers.intersects(ModifierKeys::commandFamily))
        parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(u'+');
}

void preferXWaylandPlatform()
{
    if (DesktopSession::current().isWayland() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

std::unique_ptr<QObject> installWayland(Permissions& permissions, HotkeyMonitor& monitor, AppSettings& settings,
                                        const DesktopSession& session,
                                        const QString& portalService)
{
    if (!session.isWayland())
        return nullptr;
    auto shortcuts = std::make_unique<PortalGlobalShortcuts>(QDBusConnection::sessionBus(), portalService);
    PortalGlobalShortcuts* portal = shortcuts.get();
    // Keys reach native Wayland windows through the portal's remote desktop once the user
    // consents; until then the grant stays missing and the texts say why and what to do.
    auto* typing = new WaylandTyping(portalService, *portal, permissions, portal);
    PortalRemoteDesktop* keyboard = &typing->portal();
    PortalKeyEvents* keys = typing->keys();
    KeyboardDevices* devices = typing->devices();

    // While the user holds a delivered shortcut, the keys we post wait for its release: its
    // modifiers would join ours.
    auto held = std::make_shared<QSet<QString>>();
    QObject::connect(portal, &PortalGlobalShortcuts::activated, portal, [&monitor, keys, held](const QString& id) {
        held->insert(id);
        if (keys)
            keys->setShortcutHeld(true);
        report(monitor, id, HotkeyPhase::pressed);
    });
    QObject::connect(portal, &PortalGlobalShortcuts::deactivated, portal, [&monitor, keys, held](const QString& id) {
        held->remove(id);
        report(monitor, id, HotkeyPhase::released);
        if (keys && held->isEmpty())
            keys->setShortcutHeld(false);
    });
    QObject::connect(portal, &PortalGlobalShortcuts::stateChanged, &permissions, [&permissions] { permissions.refresh(); });

    QObject::connect(keyboard, &PortalRemoteDesktop::stateChanged, &permissions, [&permissions] { permissions.refresh(); });
    const Permissions::WaylandAccess::Desktop desktop = desktopOf(session);
    permissions.setWaylandProbe(
        [portal, keyboard, devices, desktop] {
            Permissions::WaylandAccess access{desktop,
                                              portal->state() == PortalGlobalShortcuts::State::bound,
                                              false,
                                              keyboard->state() == PortalRemoteDesktop::State::started,
                                              portal->problem(),
                                              keyboard->problem()};
            if (access.portalShortcuts)
                access.pushToTalkKeys = portal->triggers().value(HotkeyActions::rawValue(HotkeyAction::pushToTalk)).toString();
            if (devices)
                devices->describe(access);
            return access;
        },
        // After a refusal (or a portal that was not there yet) the guide's button asks again.
        [portal, keyboard, &settings] {
            using State = PortalGlobalShortcuts::State;
            if (portal->state() == State::refused || portal->state() == State::unavailable)
                portal->bind(bindingsFor(settings.shortcuts()));
            keyboard->start();
        });
    // A shortcut recorded in the settings becomes the desktop's preferred key for that action.
    auto bound = std::make_shared<QList<PortalGlobalShortcuts::Binding>>(bindingsFor(settings.shortcuts()));
    QObject::connect(&settings, &AppSettings::changed, portal, [portal, &settings, bound] {
        QList<PortalGlobalShortcuts::Binding> wanted = bindingsFor(settings.shortcuts());
        if (wanted == *bound)
            return;
        *bound = std::move(wanted);
        portal->bind(*bound);
    });
    portal->bind(*bound);
    keyboard->start();
    return shortcuts;
}
