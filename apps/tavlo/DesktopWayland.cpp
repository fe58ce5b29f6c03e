#include "DesktopWayland.h"

#include "DesktopKeyboards.h"

#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "app/SingleInstance.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "base/Log.h"
#include "base/Scheduler.h"
#include "base/SettingsStore.h"
#include "dictation/HotkeyAction.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/Platform.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/AtspiWorkspace.h"
#include "platform/linux/PortalKeyEvents.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/WaylandVirtualKeyboard.h"
#include "platform/linux/X11LayoutKeys.h"

#include <QSet>
#include <QtGlobal>

#include <map>

namespace {

Permissions::WaylandAccess::Desktop desktopOf(const DesktopSession& session)
{
    switch (session.compositor) {
    case DesktopSession::Compositor::gnome: return Permissions::WaylandAccess::Desktop::gnome;
    case DesktopSession::Compositor::kde: return Permissions::WaylandAccess::Desktop::kde;
    case DesktopSession::Compositor::wlroots: return Permissions::WaylandAccess::Desktop::wlroots;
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
// platform in place of the X11 ones for as long as this object lives. Keys go through the
// compositor's virtual keyboard where it offers one to anyone (sway and its kin, which have no
// remote-desktop portal), otherwise through the portal's remote desktop once the user consents.
class WaylandTyping final : public QObject {
public:
    WaylandTyping(const DesktopSession& session, const QString& portalService, PortalGlobalShortcuts& shortcuts,
                  Permissions& permissions, QObject* parent)
        : QObject(parent)
    {
        m_previous = Platform::current();
        Platform platform = m_previous;
        m_portal = new PortalRemoteDesktop(platform.credentials, QDBusConnection::sessionBus(), portalService, this);
        m_wlroots = session.compositor == DesktopSession::Compositor::wlroots;
        if (m_wlroots) {
            QString why;
            m_virtual = WaylandVirtualKeyboard::connect(QString(), &why);
            if (!m_virtual)
                Log::line(QStringLiteral("no Wayland virtual keyboard: %1").arg(why));
        }
        if (platform.keyEvents) {
            if (m_virtual) {
                // The virtual keyboard brings its own keymap: the keys are where a US layout has them.
                m_keys = std::make_unique<PortalKeyEvents>(*platform.keyEvents, *m_virtual);
            } else {
                // XWayland's keyboard map is the compositor's layout: it says where each symbol is.
                m_layout = std::make_unique<X11LayoutKeys>();
                m_keys = std::make_unique<PortalKeyEvents>(*platform.keyEvents, *m_portal, m_layout.get());
            }
            // The devices' reader wraps the Wayland keyboard, so that the keys it posts mark the
            // keys the devices see injected as ours.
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

    // Keys reach the session's windows.
    bool typing() const { return m_virtual ? m_virtual->isReady() : m_portal->isReady(); }
    // Why not, in words for the user (empty where the texts say it themselves).
    QString problem() const { return m_wlroots ? QString() : m_portal->problem(); }
    // Asks the desktop for typing where that takes its consent.
    void start()
    {
        if (!m_wlroots)
            m_portal->start();
    }

private:
    Platform m_previous;
    Platform m_installed;
    PortalRemoteDesktop* m_portal = nullptr;
    bool m_wlroots = false;
    std::unique_ptr<WaylandVirtualKeyboard> m_virtual;
    std::unique_ptr<X11LayoutKeys> m_layout;
    std::unique_ptr<PortalKeyEvents> m_keys;
    // Goes before the Wayland keyboard it wraps.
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

// The shortcuts the desktop delivered (through its portal or a key binding running `tavlo
// shortcut`) that the user holds now. While one is held, the keys we post wait for its release:
// its modifiers would join ours. A press of one already held counts once, and a release of one not
// held does nothing, except that a press following it closely is taken as press and release: each
// `tavlo shortcut` is a process of its own, and a quick tap's release may overtake its press.
class HeldShortcuts final : public QObject {
public:
    // How long an unmatched release waits for the press it overtook.
    static constexpr double kOvertakenSeconds = 0.5;

    HeldShortcuts(HotkeyMonitor& monitor, PortalKeyEvents* keys, QObject* parent)
        : QObject(parent), m_monitor(monitor), m_keys(keys)
    {
    }

    void press(const QString& id)
    {
        if (m_held.contains(id))
            return;
        const auto overtaken = m_unmatchedReleases.find(id);
        const bool tap = overtaken != m_unmatchedReleases.end()
            && Env::scheduler().clock().monotonic() - overtaken->second <= kOvertakenSeconds;
        if (overtaken != m_unmatchedReleases.end())
            m_unmatchedReleases.erase(overtaken);
        m_held.insert(id);
        if (m_keys)
            m_keys->setShortcutHeld(true);
        report(m_monitor, id, HotkeyPhase::pressed);
        if (tap)
            release(id);
    }
    void release(const QString& id)
    {
        if (!m_held.remove(id)) {
            m_unmatchedReleases[id] = Env::scheduler().clock().monotonic();
            return;
        }
        report(m_monitor, id, HotkeyPhase::released);
        if (m_keys && m_held.isEmpty())
            m_keys->setShortcutHeld(false);
    }

private:
    HotkeyMonitor& m_monitor;
    PortalKeyEvents* m_keys;
    QSet<QString> m_held;
    std::map<QString, double> m_unmatchedReleases;  // monotonic seconds
};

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
    auto* typing = new WaylandTyping(session, portalService, *portal, permissions, portal);
    PortalRemoteDesktop* keyboard = &typing->portal();
    PortalKeyEvents* keys = typing->keys();
    KeyboardDevices* devices = typing->devices();

    auto* held = new HeldShortcuts(monitor, keys, portal);
    QObject::connect(portal, &PortalGlobalShortcuts::activated, held, &HeldShortcuts::press);
    QObject::connect(portal, &PortalGlobalShortcuts::deactivated, held, &HeldShortcuts::release);
    QObject::connect(portal, &PortalGlobalShortcuts::stateChanged, &permissions, [&permissions] { permissions.refresh(); });

    QObject::connect(keyboard, &PortalRemoteDesktop::stateChanged, &permissions, [&permissions] { permissions.refresh(); });
    const Permissions::WaylandAccess::Desktop desktop = desktopOf(session);
    permissions.setWaylandProbe(
        [portal, typing, devices, desktop] {
            Permissions::WaylandAccess access;
            access.desktop = desktop;
            access.portalShortcuts = portal->state() == PortalGlobalShortcuts::State::bound;
            access.typing = typing->typing();
            access.shortcutProblem = portal->problem();
            access.desktopLacksShortcuts = portal->desktopLacksShortcuts();
            access.typingProblem = typing->problem();
            access.keyBindings = SettingsStore::shared().boolean(QString::fromLatin1(Permissions::kKeyBindingSeenKey));
            if (access.portalShortcuts)
                access.pushToTalkKeys = portal->triggers().value(HotkeyActions::rawValue(HotkeyAction::pushToTalk)).toString();
            if (devices)
                devices->describe(access);
            return access;
        },
        // After a refusal (or a portal that was not there yet) the guide's button asks again.
        [portal, typing, &settings] {
            using State = PortalGlobalShortcuts::State;
            if (portal->state() == State::refused || portal->state() == State::unavailable)
                portal->bind(bindingsFor(settings.shortcuts()));
            typing->start();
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
    typing->start();
    return shortcuts;
}

void acceptKeyBindings(SingleInstance& instance, HotkeyMonitor& monitor, Permissions& permissions, QObject* wayland)
{
    HeldShortcuts* held = nullptr;
    if (wayland) {
        for (QObject* child : wayland->children()) {
            if (auto* found = dynamic_cast<HeldShortcuts*>(child))
                held = found;
        }
    }
    if (!held)
        held = new HeldShortcuts(monitor, nullptr, &instance);
    QObject::connect(&instance, &SingleInstance::shortcutRequested, held,
                     [held, &permissions](const QString& id, bool pressed) {
                         const std::optional<HotkeyAction> action = HotkeyActions::fromRawValue(id);
                         if (!action)
                             return;
                         // The first one shows the binding works: the grant may count it.
                         const QString seen = QString::fromLatin1(Permissions::kKeyBindingSeenKey);
                         if (!SettingsStore::shared().boolean(seen)) {
                             SettingsStore::shared().set(seen, true);
                             permissions.refresh();
                         }
                         if (!pressed) {
                             held->release(id);
                             return;
                         }
                         held->press(id);
                         // A press completes hands-free and paste-last. GNOME's custom shortcuts
                         // run their command only when the keys go down: no release would come,
                         // and the next press would count as a repeat. (A release that does
                         // come, from sway, then finds nothing held.)
                         if (*action == HotkeyAction::handsFree || *action == HotkeyAction::pasteLast)
                             held->release(id);
                     });
}
