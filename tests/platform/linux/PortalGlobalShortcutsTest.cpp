#include "DesktopTestSupport.h"
#include "DesktopWayland.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "app/SingleInstance.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/PortalGlobalShortcuts.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMutex>

#include <gtest/gtest.h>

namespace {

struct ScriptedShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ScriptedShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ScriptedShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(ScriptedShortcut)

namespace {

const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The desktop portal's global shortcuts as a script: a connection of its own on the test session
// bus owning a bus name of its own, answering CreateSession and BindShortcuts the way the portal
// does (a reply with the request path, then Response on it) and sending Activated and Deactivated
// when the test presses a key.
class ScriptedPortal : public QDBusVirtualObject {
public:
    struct Call {
        QString method;
        QVariantMap options;
        QString session;
        QList<ScriptedShortcut> shortcuts;
    };

    explicit ScriptedPortal(const QString& name)
        : m_name(name), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
        qDBusRegisterMetaType<ScriptedShortcut>();
        qDBusRegisterMetaType<QList<ScriptedShortcut>>();
        m_registered = m_bus.registerService(name) && m_bus.registerVirtualObject(kDesktopPath, this);
    }
    ~ScriptedPortal() override
    {
        m_bus.unregisterObject(kDesktopPath);
        m_bus.unregisterService(m_name);
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool isRegistered() const { return m_registered; }
    QString name() const { return m_name; }

    // The answer to the user's dialog for the next BindShortcuts: 0 allowed, 1 refused.
    void answerBindingWith(uint response) { m_bindResponse = response; }
    // The answer to CreateSession: 0 a session, 2 none (a portal with no global shortcuts behind
    // it, as GNOME's before 48).
    void answerCreationWith(uint response) { m_createResponse = response; }
    // As KDE Plasma 5.27 does for an application it cannot name: CreateSession binds the shortcuts
    // it is given and lists them, BindShortcuts answers success and lists none.
    void bindLikePlasma(bool atCreation, bool bindListsNone)
    {
        m_bindAtCreation = atCreation;
        m_bindListsNone = bindListsNone;
    }

    QList<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    void press(const QString& id, const QString& session = {}) { send(QStringLiteral("Activated"), id, session); }
    void release(const QString& id, const QString& session = {}) { send(QStringLiteral("Deactivated"), id, session); }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.interface() != kInterface)
            return false;
        const QList<QVariant> arguments = message.arguments();
        Call call{message.member(), {}, {}, {}};
        if (call.method == u"CreateSession" && arguments.size() == 1) {
            call.options = qdbus_cast<QVariantMap>(arguments[0]);
            const QVariant shortcuts = call.options.value(QStringLiteral("shortcuts"));
            if (shortcuts.canConvert<QDBusArgument>())
                call.shortcuts = qdbus_cast<QList<ScriptedShortcut>>(shortcuts.value<QDBusArgument>());
        } else if (call.method == u"BindShortcuts" && arguments.size() == 4) {
            call.session = arguments[0].value<QDBusObjectPath>().path();
            call.shortcuts = qdbus_cast<QList<ScriptedShortcut>>(arguments[1].value<QDBusArgument>());
            call.options = qdbus_cast<QVariantMap>(arguments[3]);
        } else {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("not scripted")));
            return true;
        }
        {
            QMutexLocker lock(&m_mutex);
            m_calls.append(call);
        }
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, call.options.value(QStringLiteral("handle_token")).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));

        QDBusMessage response =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        if (call.method == u"CreateSession") {
            QMutexLocker lock(&m_mutex);
            m_session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                            .arg(sender, call.options.value(QStringLiteral("session_handle_token")).toString());
            QVariantMap results{{QStringLiteral("session_handle"), m_session}};
            if (m_bindAtCreation)
                results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(chosen(call.shortcuts)));
            response << m_createResponse << (m_createResponse == 0 ? results : QVariantMap());
        } else {
            const uint answer = m_bindResponse;
            const QList<ScriptedShortcut> bound = m_bindListsNone ? QList<ScriptedShortcut>() : chosen(call.shortcuts);
            response << answer << (answer == 0 ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}}
                                               : QVariantMap());
        }
        connection.send(response);
        return true;
    }

private:
    // The desktop takes the preferred keys and describes them in its own words.
    static QList<ScriptedShortcut> chosen(const QList<ScriptedShortcut>& asked)
    {
        QList<ScriptedShortcut> result;
        for (const ScriptedShortcut& shortcut : asked) {
            result.append({shortcut.id,
                           {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                            {QStringLiteral("trigger_description"),
                             QStringLiteral("Desktop: ") + shortcut.properties.value(QStringLiteral("preferred_trigger")).toString()}}});
        }
        return result;
    }

    void send(const QString& signal, const QString& id, const QString& session)
    {
        QString ownSession;
        {
            QMutexLocker lock(&m_mutex);
            ownSession = m_session;
        }
        QDBusMessage message = QDBusMessage::createSignal(kDesktopPath, kInterface, signal);
        message << QVariant::fromValue(QDBusObjectPath(session.isEmpty() ? ownSession : session)) << id
                << qulonglong(1000) << QVariantMap();
        m_bus.send(message);
    }

    QString m_name;
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_bindResponse = 0;
    uint m_createResponse = 0;
    bool m_bindAtCreation = false;
    bool m_bindListsNone = false;
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    QString m_session;
};

QString uniqueName()
{
    static int counter = 0;
    return QStringLiteral("org.tavlo.test.Portal%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

using State = PortalGlobalShortcuts::State;

class PortalGlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_SERVER(QDBusConnection::sessionBus().isConnected(),
                             "D-Bus session bus (scripts/test-servers starts one)");
        portal = std::make_unique<ScriptedPortal>(uniqueName());
        ASSERT_TRUE(portal->isRegistered());
        shortcuts = std::make_unique<PortalGlobalShortcuts>(QDBusConnection::sessionBus(), portal->name());
        QObject::connect(shortcuts.get(), &PortalGlobalShortcuts::activated, [this](const QString& id) { keys << "+" + id; });
        QObject::connect(shortcuts.get(), &PortalGlobalShortcuts::deactivated, [this](const QString& id) { keys << "-" + id; });
    }

    bool settled() const { return shortcuts->state() != State::binding; }

    std::unique_ptr<ScriptedPortal> portal;
    std::unique_ptr<PortalGlobalShortcuts> shortcuts;
    QStringList keys;
};

TEST_F(PortalGlobalShortcutsTest, BindsOurShortcutsAndTurnsActivationsIntoPressesAndReleases)
{
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    EXPECT_EQ(shortcuts->state(), State::binding);
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    ASSERT_EQ(shortcuts->state(), State::bound) << shortcuts->problem().toStdString();

    const QList<ScriptedPortal::Call> calls = portal->calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].method, "CreateSession");
    EXPECT_FALSE(calls[0].options.value("session_handle_token").toString().isEmpty());
    EXPECT_EQ(calls[1].method, "BindShortcuts");
    EXPECT_TRUE(calls[1].session.endsWith(calls[0].options.value("session_handle_token").toString()));
    // Both calls carry the shortcuts: some desktops bind only what the session is created with.
    for (const ScriptedPortal::Call& call : calls) {
        QStringList bound;
        for (const ScriptedShortcut& shortcut : call.shortcuts)
            bound << shortcut.id + "=" + shortcut.properties.value("preferred_trigger").toString();
        EXPECT_EQ(bound, (QStringList{"pushToTalk=CTRL+LOGO+space", "handsFree=CTRL+LOGO+h", "commandMode=CTRL+LOGO+k",
                                      "pasteLast=CTRL+LOGO+v"}))
            << call.method.toStdString();
    }
    EXPECT_EQ(shortcuts->triggers().value("pushToTalk").toString(), "Desktop: CTRL+LOGO+space");

    // Another application's session is not ours.
    portal->press("pushToTalk", "/org/freedesktop/portal/desktop/session/1_99/other");
    portal->press("pushToTalk");
    portal->release("pushToTalk");
    portal->press("pushToTalk");
    portal->release("pushToTalk");
    portal->press("commandMode");
    portal->press("pasteLast");
    portal->release("commandMode");
    ASSERT_TRUE(waitUntil([this] { return keys.size() >= 7; }));
    EXPECT_EQ(keys, (QStringList{"+pushToTalk", "-pushToTalk", "+pushToTalk", "-pushToTalk", "+commandMode",
                                 "+pasteLast", "-commandMode"}));
}

TEST_F(PortalGlobalShortcutsTest, BindingAgainKeepsTheSession)
{
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    shortcuts->bind({{"pushToTalk", "Hold to dictate", "CTRL+ALT+d"}});
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    EXPECT_EQ(shortcuts->state(), State::bound);
    const QList<ScriptedPortal::Call> calls = portal->calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[2].method, "BindShortcuts");
    EXPECT_EQ(calls[2].session, calls[1].session);
    EXPECT_EQ(shortcuts->triggers().value("pushToTalk").toString(), "Desktop: CTRL+ALT+d");
}

TEST_F(PortalGlobalShortcutsTest, RefusalInTheDesktopsDialogIsAStateWithWordsAndNoKeys)
{
    portal->answerBindingWith(1);
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    EXPECT_EQ(shortcuts->state(), State::refused);
    EXPECT_TRUE(shortcuts->problem().contains("weren't allowed")) << shortcuts->problem().toStdString();
    EXPECT_FALSE(shortcuts->desktopLacksShortcuts());
    portal->press("pushToTalk");
    // A round trip through the bus: the portal's signal has been delivered when this answers.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(keys.isEmpty());

    // Asking again after the refusal shows the dialog again.
    portal->answerBindingWith(0);
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    EXPECT_EQ(shortcuts->state(), State::bound);
    EXPECT_TRUE(shortcuts->problem().isEmpty());
}

TEST_F(PortalGlobalShortcutsTest, ADesktopThatBindsAtCreationOnlyBindsThemThere)
{
    portal->bindLikePlasma(true, true);
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    ASSERT_EQ(shortcuts->state(), State::bound) << shortcuts->problem().toStdString();
    EXPECT_EQ(shortcuts->triggers().value("pushToTalk").toString(), "Desktop: CTRL+LOGO+space");
    portal->press("pushToTalk");
    ASSERT_TRUE(waitUntil([this] { return !keys.isEmpty(); }));
    EXPECT_EQ(keys, QStringList{"+pushToTalk"});

    // New keys cannot be bound in that session: a new one is created with them.
    shortcuts->bind({{"pushToTalk", "Hold to dictate", "CTRL+ALT+d"}});
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    ASSERT_EQ(shortcuts->state(), State::bound) << shortcuts->problem().toStdString();
    EXPECT_EQ(shortcuts->triggers(), (QVariantMap{{"pushToTalk", "Desktop: CTRL+ALT+d"}}));
    QStringList methods;
    for (const ScriptedPortal::Call& call : portal->calls())
        methods << call.method;
    EXPECT_EQ(methods, (QStringList{"CreateSession", "BindShortcuts", "BindShortcuts", "CreateSession", "BindShortcuts"}));
    EXPECT_NE(portal->calls()[3].options.value("session_handle_token"), portal->calls()[0].options.value("session_handle_token"));
    keys.clear();
    portal->press("pushToTalk");
    ASSERT_TRUE(waitUntil([this] { return !keys.isEmpty(); }));
    EXPECT_EQ(keys, QStringList{"+pushToTalk"}) << "presses of the new session arrive";
}

TEST_F(PortalGlobalShortcutsTest, SuccessWithNothingBoundIsAStateWithWordsAndNoKeys)
{
    portal->bindLikePlasma(false, true);
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    EXPECT_EQ(shortcuts->state(), State::unavailable);
    EXPECT_TRUE(shortcuts->problem().contains("bound none")) << shortcuts->problem().toStdString();
    EXPECT_FALSE(shortcuts->desktopLacksShortcuts()) << "the user can set keys in the desktop's settings";
    EXPECT_TRUE(shortcuts->triggers().isEmpty());
    portal->press("pushToTalk");
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(keys.isEmpty());
}

TEST_F(PortalGlobalShortcutsTest, WithoutAPortalTheShortcutsAreUnavailable)
{
    PortalGlobalShortcuts absent(QDBusConnection::sessionBus(), uniqueName());
    absent.bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([&absent] { return absent.state() != State::binding; }));
    EXPECT_EQ(absent.state(), State::unavailable);
    EXPECT_FALSE(absent.problem().isEmpty());
    EXPECT_TRUE(absent.desktopLacksShortcuts());

    // A portal with nothing behind it opens no session: the desktop has no global shortcuts either.
    portal->answerCreationWith(2);
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    EXPECT_EQ(shortcuts->state(), State::unavailable);
    EXPECT_EQ(shortcuts->problem(), "Your desktop's portal couldn't set up Tavlo's shortcuts.");
    EXPECT_TRUE(shortcuts->desktopLacksShortcuts());
    // Once it can, asking again binds them.
    portal->answerCreationWith(0);
    shortcuts->bind(PortalGlobalShortcuts::defaultBindings());
    ASSERT_TRUE(waitUntil([this] { return settled(); }));
    EXPECT_EQ(shortcuts->state(), State::bound) << shortcuts->problem().toStdString();
    EXPECT_FALSE(shortcuts->desktopLacksShortcuts());
}

TEST(PortalTrigger, StoredShortcutsInThePortalsNotation)
{
    using M = ModifierKeys;
    struct Case {
        std::uint32_t modifiers;
        std::optional<std::uint16_t> key;
        std::optional<QString> trigger;
    };
    const Case cases[] = {
        {M::leftControl | M::leftCommand, 49, "CTRL+LOGO+space"},
        {M::rightControl | M::leftCommand, 9, "CTRL+LOGO+v"},
        {M::leftOption | M::rightShift, 36, "ALT+SHIFT+Return"},
        {0, 96, "F5"},
        {M::leftControl, 29, "CTRL+0"},
        {M::leftControl, 123, "CTRL+Left"},
        {M::rightControl, std::nullopt, std::nullopt},                  // modifier-only: impossible there
        {M::rightControl | M::rightShift, std::nullopt, std::nullopt},
        {M::function, 9, std::nullopt},                                  // fn is never reported
        {M::leftControl, 42, std::nullopt},                              // a key without a plain name
    };
    for (const Case& c : cases) {
        const Shortcut shortcut{ModifierKeys(c.modifiers), c.key, {}};
        EXPECT_EQ(portalTrigger(shortcut), c.trigger) << c.modifiers << " " << c.key.value_or(0);
    }
}

// The application in a Wayland session: the portal's presses and releases reach the hotkey
// listener as the actions the controller knows, and the grant's texts follow the binding.
TEST_F(PortalGlobalShortcutsTest, TheApplicationsActionsFollowThePortal)
{
    ScopedTestEnv env;
    FakePlatform platform;
    platform.accessibility.trusted = true;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    HotkeyMonitor monitor;
    QStringList reports;
    monitor.onHotkey = [&reports](HotkeyAction action, HotkeyPhase phase) {
        reports << (phase == HotkeyPhase::pressed ? "+" : "-") + HotkeyActions::rawValue(action);
    };
    AppSettings settings{env.settings, &monitor};

    EXPECT_FALSE(installWayland(permissions, monitor, settings, {DesktopSession::Display::x11, DesktopSession::Compositor::kde},
                                portal->name()));
    EXPECT_FALSE(permissions.wayland()) << "nothing changes in an X11 session";

    // Stored: the defaults (push-to-talk and Command Mode modifier-only) with hands-free on Ctrl+Alt+D.
    settings.setShortcut(HotkeyAction::handsFree,
                         Shortcut{ModifierKeys(ModifierKeys::leftControl | ModifierKeys::leftOption), 2, {}});
    const std::unique_ptr<QObject> wayland = installWayland(
        permissions, monitor, settings, {DesktopSession::Display::wayland, DesktopSession::Compositor::kde}, portal->name());
    ASSERT_TRUE(wayland);
    ASSERT_TRUE(waitUntil([&] { return portal->calls().size() >= 2; }));
    QStringList preferred;
    for (const ScriptedShortcut& shortcut : portal->calls()[1].shortcuts)
        preferred << shortcut.properties.value("preferred_trigger").toString();
    EXPECT_EQ(preferred, (QStringList{"CTRL+LOGO+space", "CTRL+ALT+d", "CTRL+LOGO+k", "CTRL+LOGO+v"}));
    ASSERT_TRUE(waitUntil([&] { return permissions.wayland() && permissions.wayland()->portalShortcuts; }));

    // A newly recorded key shortcut is bound again; another setting changes nothing.
    settings.setShortcut(HotkeyAction::pushToTalk,
                         Shortcut{ModifierKeys(ModifierKeys::leftControl | ModifierKeys::leftShift), 49, {}});
    settings.setLanguage("de");
    ASSERT_TRUE(waitUntil([&] { return portal->calls().size() >= 3 && permissions.wayland()->portalShortcuts; }));
    EXPECT_EQ(portal->calls().size(), 3);
    EXPECT_EQ(portal->calls()[2].shortcuts[0].properties.value("preferred_trigger").toString(), "CTRL+SHIFT+space");
    ASSERT_TRUE(waitUntil([&] { return permissions.wayland() && permissions.wayland()->portalShortcuts; }));
    EXPECT_EQ(permissions.wayland()->desktop, Permissions::WaylandAccess::Desktop::kde);
    EXPECT_EQ(permissions.wayland()->pushToTalkKeys, "Desktop: CTRL+SHIFT+space") << "the guide names the bound keys";
    EXPECT_FALSE(permissions.accessibility()) << "typing into Wayland windows is not there yet";
    EXPECT_TRUE(Permissions::waylandShortcutText(*permissions.wayland()).startsWith("Your shortcuts work in every window"));

    // Hold to talk, a double tap, Command Mode.
    for (const char* id : {"pushToTalk", "pushToTalk", "pushToTalk", "commandMode"}) {
        portal->press(id);
        portal->release(id);
    }
    ASSERT_TRUE(waitUntil([&] { return reports.size() >= 8; }));
    EXPECT_EQ(reports, (QStringList{"+pushToTalk", "-pushToTalk", "+pushToTalk", "-pushToTalk", "+pushToTalk",
                                    "-pushToTalk", "+commandMode", "-commandMode"}));

    // While the shortcut recorder listens, nothing is reported.
    auto* client = qobject_cast<PortalGlobalShortcuts*>(wayland.get());
    ASSERT_NE(client, nullptr);
    int delivered = 0;
    QObject::connect(client, &PortalGlobalShortcuts::activated, [&delivered] { ++delivered; });
    monitor.setPaused(true);
    portal->press("handsFree");
    ASSERT_TRUE(waitUntil([&] { return delivered == 1; }));
    monitor.setPaused(false);
    portal->press("pasteLast");
    ASSERT_TRUE(waitUntil([&] { return reports.size() >= 9; }));
    EXPECT_EQ(reports.last(), "+pasteLast");
    EXPECT_FALSE(reports.contains("+handsFree"));
}

TEST_F(PortalGlobalShortcutsTest, AfterARefusalTheGuideSaysSoAndItsButtonAsksAgain)
{
    ScopedTestEnv env;
    FakePlatform platform;
    platform.accessibility.trusted = true;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    portal->answerBindingWith(1);
    const std::unique_ptr<QObject> wayland = installWayland(
        permissions, monitor, settings, {DesktopSession::Display::wayland, DesktopSession::Compositor::gnome}, portal->name());
    ASSERT_TRUE(waitUntil([&] { return !permissions.wayland()->shortcutProblem.isEmpty(); }));
    EXPECT_FALSE(permissions.wayland()->portalShortcuts);
    EXPECT_TRUE(Permissions::waylandAccessibilityText(*permissions.wayland()).startsWith("Tavlo's shortcuts weren't allowed"));

    portal->answerBindingWith(0);
    permissions.requestAccessibility();
    ASSERT_TRUE(waitUntil([&] { return permissions.wayland()->portalShortcuts; }));
    EXPECT_TRUE(permissions.wayland()->shortcutProblem.isEmpty());
    QStringList methods;
    for (const ScriptedPortal::Call& call : portal->calls())
        methods << call.method;
    EXPECT_EQ(methods, (QStringList{"CreateSession", "BindShortcuts", "BindShortcuts"}));
}

// sway and its kin: a binding in the compositor's configuration runs `tavlo shortcut`, which
// reaches the actions through the running instance's socket; the first one counts for the grant.
TEST_F(PortalGlobalShortcutsTest, TheDesktopsOwnKeyBindingsPressTheActions)
{
    ScopedTestEnv env;
    FakePlatform platform;
    platform.accessibility.trusted = true;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    HotkeyMonitor monitor;
    QStringList reports;
    monitor.onHotkey = [&reports](HotkeyAction action, HotkeyPhase phase) {
        reports << (phase == HotkeyPhase::pressed ? "+" : "-") + HotkeyActions::rawValue(action);
    };
    AppSettings settings{env.settings, &monitor};
    const std::unique_ptr<QObject> wayland = installWayland(
        permissions, monitor, settings, {DesktopSession::Display::wayland, DesktopSession::Compositor::wlroots}, portal->name());
    ASSERT_TRUE(wayland);
    QTemporaryDir dir;
    SingleInstance running(dir.path() + "/run");
    ASSERT_EQ(running.acquire(), SingleInstance::Outcome::primary);
    acceptKeyBindings(running, monitor, permissions, wayland.get());
    EXPECT_FALSE(permissions.wayland()->keyBindings);

    struct Step {
        const char* action;
        bool pressed;
        double secondsLater;  // on the manual clock, before this one arrives
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList reported;
    };
    const Case cases[] = {
        {"hold and let go", {{"pushToTalk", true, 0}, {"pushToTalk", false, 2}}, {"+pushToTalk", "-pushToTalk"}},
        {"a repeating binding presses once", {{"commandMode", true, 0}, {"commandMode", true, 0.1}, {"commandMode", false, 1}},
         {"+commandMode", "-commandMode"}},
        {"a tap's release overtook its press", {{"pasteLast", false, 0}, {"pasteLast", true, 0.05}},
         {"+pasteLast", "-pasteLast"}},
        {"a stray release long before a press", {{"handsFree", false, 0}, {"handsFree", true, 3}, {"handsFree", false, 1}},
         {"+handsFree", "-handsFree"}},
        // GNOME's custom shortcuts run on key down only: each press of hands-free is whole.
        {"a binding that only presses", {{"handsFree", true, 0}, {"handsFree", true, 4}},
         {"+handsFree", "-handsFree", "+handsFree", "-handsFree"}},
        {"a release after a whole press", {{"pasteLast", true, 0}, {"pasteLast", false, 0.2}}, {"+pasteLast", "-pasteLast"}},
        {"no such action", {{"dance", true, 0}, {"dance", false, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.clear();
        int arrived = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&running, &SingleInstance::shortcutRequested, [&arrived] { ++arrived; });
        for (const Step& step : c.steps) {
            env.scheduler.advance(step.secondsLater);
            const int before = arrived;
            ASSERT_EQ(SingleInstance(dir.path() + "/run").sendShortcut(step.action, step.pressed),
                      SingleInstance::Delivery::delivered);
            ASSERT_TRUE(waitUntil([&] { return arrived > before; }));
        }
        QObject::disconnect(counting);
        EXPECT_EQ(reports, c.reported);
    }
    EXPECT_TRUE(permissions.wayland()->keyBindings);
    EXPECT_TRUE(env.settings.boolean(Permissions::kKeyBindingSeenKey)) << "remembered for the next start";
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
