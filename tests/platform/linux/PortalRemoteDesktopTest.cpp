#include "DesktopTestSupport.h"
#include "DesktopWayland.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "dictation/HotkeyMonitor.h"
#include "dictation/TextInserter.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/PortalKeyEvents.h"
#include "platform/linux/PortalRemoteDesktop.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMutex>

#include <gtest/gtest.h>

namespace {

const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The desktop portal's remote desktop as a script: a connection of its own on the test session
// bus owning a bus name of its own, answering CreateSession, SelectDevices and Start the way the
// portal does (a reply with the request path, then Response on it), handing out a new restore
// token at every start, taking keys and closing sessions when told to.
class ScriptedRemoteDesktop : public QDBusVirtualObject {
public:
    struct Call {
        QString method;
        QString session;
        QVariantMap options;
    };

    explicit ScriptedRemoteDesktop(const QString& name)
        : m_name(name), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name))
    {
        m_registered = m_bus.registerService(name)
            && m_bus.registerVirtualObject(kDesktopPath, this, QDBusConnection::SubPath);
    }
    ~ScriptedRemoteDesktop() override
    {
        m_bus.unregisterObject(kDesktopPath);
        m_bus.unregisterService(m_name);
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool isRegistered() const { return m_registered; }
    QString name() const { return m_name; }

    // The user's answer in the dialog at the next Start: 0 allowed, 1 refused.
    void answerStartWith(uint response) { m_startResponse = response; }
    // The devices Start grants (1 keyboard).
    void grantDevices(uint devices) { m_devices = devices; }

    QList<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    QStringList methods() const
    {
        QStringList names;
        for (const Call& call : calls())
            names << call.method;
        return names;
    }
    // The keys received, as "29+" (pressed) and "29-" (released).
    QStringList keys() const
    {
        QMutexLocker lock(&m_mutex);
        return m_keys;
    }
    QString lastToken() const
    {
        QMutexLocker lock(&m_mutex);
        return m_tokens ? QStringLiteral("restore-%1").arg(m_tokens) : QString();
    }

    // The desktop ends the session (the user revoked it in the desktop's settings).
    void closeSession()
    {
        QString session;
        {
            QMutexLocker lock(&m_mutex);
            session = m_session;
        }
        QDBusMessage closed = QDBusMessage::createSignal(session, kSessionInterface, QStringLiteral("Closed"));
        closed << QVariantMap();
        m_bus.send(closed);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> arguments = message.arguments();
        if (message.interface() == kSessionInterface && message.member() == u"Close") {
            record({QStringLiteral("Close"), message.path(), {}});
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != kInterface)
            return false;
        Call call{message.member(), {}, {}};
        if (call.method == u"NotifyKeyboardKeycode" && arguments.size() == 4) {
            QMutexLocker lock(&m_mutex);
            m_keys << QString::number(arguments[2].toInt()) + (arguments[3].toUInt() ? QStringLiteral("+") : QStringLiteral("-"));
            connection.send(message.createReply());
            return true;
        }
        if (call.method == u"CreateSession" && arguments.size() == 1) {
            call.options = qdbus_cast<QVariantMap>(arguments[0]);
        } else if (call.method == u"SelectDevices" && arguments.size() == 2) {
            call.session = arguments[0].value<QDBusObjectPath>().path();
            call.options = qdbus_cast<QVariantMap>(arguments[1]);
        } else if (call.method == u"Start" && arguments.size() == 3) {
            call.session = arguments[0].value<QDBusObjectPath>().path();
            call.options = qdbus_cast<QVariantMap>(arguments[2]);
        } else {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("not scripted")));
            return true;
        }
        record(call);
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, call.options.value(QStringLiteral("handle_token")).toString());
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));

        QDBusMessage response =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        QMutexLocker lock(&m_mutex);
        if (call.method == u"CreateSession") {
            m_session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                            .arg(sender, call.options.value(QStringLiteral("session_handle_token")).toString());
            response << uint(0) << QVariantMap{{QStringLiteral("session_handle"), m_session}};
        } else if (call.method == u"SelectDevices") {
            response << uint(0) << QVariantMap();
        } else if (m_startResponse != 0) {
            response << m_startResponse << QVariantMap();
        } else {
            ++m_tokens;
            response << uint(0)
                     << QVariantMap{{QStringLiteral("devices"), m_devices},
                                    {QStringLiteral("restore_token"), QStringLiteral("restore-%1").arg(m_tokens)}};
        }
        connection.send(response);
        return true;
    }

private:
    void record(const Call& call)
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(call);
    }

    QString m_name;
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_startResponse = 0;
    uint m_devices = 1;
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    QStringList m_keys;
    QString m_session;
    int m_tokens = 0;
};

QString uniqueName()
{
    static int counter = 0;
    return QStringLiteral("org.tavlo.test.RemoteDesktop%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// The Secret Service as the application sees it: a store that may wait, so its reads run on the
// portal client's own thread.
class WaitingStore final : public CredentialStore {
public:
    std::optional<QString> get(const QString& service, const QString& account) override
    {
        QMutexLocker lock(&m_mutex);
        ++reads;
        return secrets.contains(service + "/" + account) ? std::optional(secrets.value(service + "/" + account)) : std::nullopt;
    }
    bool set(const QString& service, const QString& account, const QString& secret, QString*) override
    {
        QMutexLocker lock(&m_mutex);
        secrets.insert(service + "/" + account, secret);
        return true;
    }
    bool remove(const QString& service, const QString& account, QString*) override
    {
        QMutexLocker lock(&m_mutex);
        secrets.remove(service + "/" + account);
        return true;
    }
    QString stored()
    {
        QMutexLocker lock(&m_mutex);
        return secrets.value(QStringLiteral("%1/%2").arg(PortalRemoteDesktop::kTokenService, PortalRemoteDesktop::kTokenAccount));
    }

    QHash<QString, QString> secrets;
    int reads = 0;

private:
    QMutex m_mutex;
};

using State = PortalRemoteDesktop::State;

class PortalRemoteDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_SERVER(QDBusConnection::sessionBus().isConnected(),
                             "D-Bus session bus (scripts/test-servers starts one)");
        portal = std::make_unique<ScriptedRemoteDesktop>(uniqueName());
        ASSERT_TRUE(portal->isRegistered());
    }

    std::unique_ptr<PortalRemoteDesktop> client(CredentialStore* store)
    {
        return std::make_unique<PortalRemoteDesktop>(store, QDBusConnection::sessionBus(), portal->name());
    }

    static bool settle(PortalRemoteDesktop& remote)
    {
        return waitUntil([&remote] { return remote.state() != State::starting; });
    }

    // The keys the portal received since the last call: a key sent straight through the portal
    // marks what had arrived by then (one connection keeps the order), and is left out.
    QStringList arrivedSince(PortalRemoteDesktop& remote)
    {
        const QString mark = QString::number(900 + ++marks) + "+";
        remote.pressKey(900 + marks, true);
        if (!waitUntil([&] { return portal->keys().contains(mark); }))
            return {"no mark"};
        const QStringList keys = portal->keys();
        const qsizetype end = keys.indexOf(mark);
        const QStringList since = keys.mid(seen, end - seen);
        seen = end + 1;
        return since;
    }

    // Lets the clock run, key by key, until every queued key was sent through the portal.
    static void sendQueued(ScopedTestEnv& env)
    {
        for (int i = 0; i < 100; ++i) {
            const double due = env.scheduler.nextDue();
            if (due < 0 || due > PortalKeyEvents::keySpacing)
                return;
            env.scheduler.advance(due);
        }
    }

    std::unique_ptr<ScriptedRemoteDesktop> portal;
    int marks = 0;
    qsizetype seen = 0;
};

TEST_F(PortalRemoteDesktopTest, ConsentIsAskedOnceAndItsTokenKeptInTheSecretStore)
{
    WaitingStore store;
    {
        auto remote = client(&store);
        remote->start();
        EXPECT_EQ(remote->state(), State::starting);
        ASSERT_TRUE(settle(*remote));
        ASSERT_EQ(remote->state(), State::started) << remote->problem().toStdString();
        EXPECT_TRUE(remote->problem().isEmpty());
    }
    ASSERT_TRUE(waitUntil([this] { return portal->calls().size() >= 4; }));
    EXPECT_EQ(portal->methods(), (QStringList{"CreateSession", "SelectDevices", "Start", "Close"}))
        << "the session ends with its owner";
    const QList<ScriptedRemoteDesktop::Call> first = portal->calls();
    EXPECT_EQ(first[1].options.value("types").toUInt(), 1u) << "the keyboard alone";
    EXPECT_EQ(first[1].options.value("persist_mode").toUInt(), 2u) << "until the user revokes it";
    EXPECT_FALSE(first[1].options.contains("restore_token")) << "nothing to restore the first time";
    EXPECT_TRUE(first[1].session.endsWith(first[0].options.value("session_handle_token").toString()));
    EXPECT_EQ(first[2].session, first[1].session);
    EXPECT_EQ(store.stored(), "restore-1") << "saved before its owner ended";

    // The next start of the application hands the token back; the portal's new one replaces it.
    auto again = client(&store);
    again->start();
    ASSERT_TRUE(settle(*again));
    ASSERT_EQ(again->state(), State::started);
    const QList<ScriptedRemoteDesktop::Call> calls = portal->calls();
    ASSERT_EQ(calls.size(), 7);
    EXPECT_EQ(calls[5].method, "SelectDevices");
    EXPECT_EQ(calls[5].options.value("restore_token").toString(), "restore-1");
    EXPECT_TRUE(waitUntil([&store] { return store.stored() == "restore-2"; }));
    EXPECT_EQ(store.reads, 2);
}

TEST_F(PortalRemoteDesktopTest, RefusalAndAMissingPortalAreStatesWithWordsAndNoKeys)
{
    FakeCredentialStore store;
    portal->answerStartWith(1);
    auto remote = client(&store);
    remote->start();
    ASSERT_TRUE(settle(*remote));
    EXPECT_EQ(remote->state(), State::refused);
    EXPECT_TRUE(remote->problem().startsWith("Typing wasn't allowed in your desktop's dialog"))
        << remote->problem().toStdString();
    EXPECT_FALSE(remote->pressKey(47, true));
    EXPECT_TRUE(store.secrets.isEmpty());

    // Asked again, the user allows it.
    portal->answerStartWith(0);
    remote->start();
    ASSERT_TRUE(settle(*remote));
    EXPECT_EQ(remote->state(), State::started);
    EXPECT_TRUE(remote->problem().isEmpty());

    // A desktop that grants no keyboard, and no portal at all.
    portal->grantDevices(2);
    auto pointerOnly = client(nullptr);
    pointerOnly->start();
    ASSERT_TRUE(settle(*pointerOnly));
    EXPECT_EQ(pointerOnly->state(), State::unavailable);
    EXPECT_TRUE(pointerOnly->problem().contains("couldn't give Tavlo a keyboard"));

    PortalRemoteDesktop absent(nullptr, QDBusConnection::sessionBus(), uniqueName());
    absent.start();
    ASSERT_TRUE(settle(absent));
    EXPECT_EQ(absent.state(), State::unavailable);
    EXPECT_TRUE(absent.problem().contains("no remote desktop")) << absent.problem().toStdString();
}

TEST_F(PortalRemoteDesktopTest, PasteKeysGoThroughThePortalWithModifiersAroundTheKey)
{
    ScopedTestEnv env;
    FakePlatform platform;
    auto remote = client(nullptr);
    PortalKeyEvents keys(platform.keys, *remote);
    Platform installed = platform.platform();
    installed.keyEvents = &keys;
    Platform::install(installed);

    // Before the user consented the keys go to the X11 windows, as without the portal.
    EXPECT_TRUE(TextInserter::postKey(TextInserter::kKeyV, TextInserter::kControlFlag));
    EXPECT_EQ(platform.keys.posted.size(), 2);

    remote->start();
    ASSERT_TRUE(settle(*remote));
    ASSERT_EQ(remote->state(), State::started);
    struct Case {
        QString app;
        QStringList keys;
    };
    // Ctrl 29, Shift 42, V 47, Insert 110, Return 28 (the kernel's key codes).
    const Case cases[] = {
        {"gedit", {"29+", "47+", "47-", "29-"}},
        {"org.gnome.Terminal", {"29+", "42+", "47+", "47-", "42-", "29-"}},
        {"xterm", {"42+", "110+", "110-", "42-"}},
    };
    for (const Case& c : cases) {
        const QStringList before = portal->keys();
        const TextInserter::KeyStroke stroke = TextInserter::pasteStroke(c.app);
        ASSERT_TRUE(TextInserter::postKey(stroke.keyCode, stroke.flags));
        sendQueued(env);
        ASSERT_TRUE(waitUntil([&] { return portal->keys().size() >= before.size() + c.keys.size(); }));
        EXPECT_EQ(portal->keys().mid(before.size()), c.keys) << c.app.toStdString();
    }
    const qsizetype sent = portal->keys().size();
    ASSERT_TRUE(TextInserter::postKey(TextInserter::kKeyReturn, 0));
    sendQueued(env);
    ASSERT_TRUE(waitUntil([&] { return portal->keys().size() >= sent + 2; }));
    EXPECT_EQ(portal->keys().mid(sent), (QStringList{"28+", "28-"}));
    EXPECT_EQ(platform.keys.posted.size(), 2) << "nothing more through X11";

    // The desktop withdraws the consent: the keys go to X11 windows again.
    portal->closeSession();
    ASSERT_TRUE(waitUntil([&] { return remote->state() == State::unavailable; }));
    EXPECT_TRUE(remote->problem().startsWith("Your desktop withdrew"));
    EXPECT_TRUE(TextInserter::postKey(TextInserter::kKeyV, TextInserter::kControlFlag));
    EXPECT_EQ(platform.keys.posted.size(), 4);
}

// A compositor may apply keys that arrive in one burst without the modifiers pressed just before
// them (Ctrl+C typed "c"): each key leaves on its own, a moment after the one before.
TEST_F(PortalRemoteDesktopTest, PortalKeysLeaveSpacedOutInTheOrderPosted)
{
    ScopedTestEnv env;
    FakeKeyEvents inner;
    auto remote = client(nullptr);
    remote->start();
    ASSERT_TRUE(settle(*remote));
    ASSERT_EQ(remote->state(), State::started);
    PortalKeyEvents keys(inner, *remote);
    const auto terminalPaste = TextInserter::kControlFlag | TextInserter::kShiftFlag;

    // A terminal's paste and Return right behind it, all posted at once.
    ASSERT_TRUE(keys.post(TextInserter::kKeyV, true, terminalPaste));
    ASSERT_TRUE(keys.post(TextInserter::kKeyV, false, terminalPaste));
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, true, 0));
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, false, 0));
    EXPECT_EQ(arrivedSince(*remote), QStringList{"29+"}) << "the first key goes at once";
    for (const char* next : {"42+", "47+", "47-", "42-", "29-", "28+", "28-"}) {
        EXPECT_EQ(arrivedSince(*remote), QStringList{}) << next << " before its time";
        EXPECT_NEAR(env.scheduler.nextDue(), PortalKeyEvents::keySpacing, 1e-9) << next;
        env.scheduler.advance(env.scheduler.nextDue());
        EXPECT_EQ(arrivedSince(*remote), QStringList{next});
    }
    EXPECT_LT(env.scheduler.nextDue(), 0) << "nothing left to send";

    // A key posted right after the last one still waits its turn; one posted later goes at once.
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, true, 0));
    EXPECT_EQ(arrivedSince(*remote), QStringList{});
    env.scheduler.advance(PortalKeyEvents::keySpacing);
    EXPECT_EQ(arrivedSince(*remote), QStringList{"28+"});
    env.scheduler.advance(1);
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, false, 0));
    EXPECT_EQ(arrivedSince(*remote), QStringList{"28-"});

    // Keys queued when the desktop ends the session are dropped; later ones go to X11 windows.
    env.scheduler.advance(1);
    ASSERT_TRUE(keys.post(TextInserter::kKeyV, true, TextInserter::kControlFlag));
    ASSERT_TRUE(keys.post(TextInserter::kKeyV, false, TextInserter::kControlFlag));
    EXPECT_EQ(arrivedSince(*remote), QStringList{"29+"});
    portal->closeSession();
    ASSERT_TRUE(waitUntil([&] { return remote->state() == State::unavailable; }));
    sendQueued(env);
    EXPECT_TRUE(inner.posted.isEmpty());
    EXPECT_EQ(portal->keys().mid(seen), QStringList{});
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, true, 0));
    EXPECT_EQ(inner.posted.size(), 1);
}

TEST_F(PortalRemoteDesktopTest, OurKeysComingBackThroughXWaylandAreMarkedAsOurs)
{
    ScopedTestEnv env;
    FakeKeyEvents inner;
    auto remote = client(nullptr);
    remote->start();
    ASSERT_TRUE(settle(*remote));
    PortalKeyEvents keys(inner, *remote);
    QStringList seen;
    ASSERT_TRUE(keys.start(
        [&seen](const KeyEvent& event) {
            seen << QStringLiteral("%1%2%3")
                        .arg(event.keyCode)
                        .arg(event.kind == KeyEvent::Kind::KeyUp ? "-" : "+")
                        .arg(event.synthetic ? " ours" : "");
            return true;
        },
        nullptr));

    ASSERT_TRUE(keys.post(TextInserter::kKeyV, true, TextInserter::kControlFlag));
    ASSERT_TRUE(keys.post(TextInserter::kKeyV, false, TextInserter::kControlFlag));
    sendQueued(env);
    // As an X11 window in front receives them (Ctrl is 59, its flag 0x10).
    inner.flagsChanged(59, 0x10);
    inner.keyDown(9, 0x10);
    inner.keyUp(9, 0x10);
    // The user presses V while our Ctrl is still on its way back.
    inner.keyDown(9, 0x10);
    inner.flagsChanged(59, 0);
    // A moment later the same keys are the user's again.
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, true, 0));
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, false, 0));
    env.scheduler.advance(PortalKeyEvents::echoLifetime + 0.1);
    inner.keyDown(36);
    EXPECT_EQ(seen, (QStringList{"59+ ours", "9+ ours", "9- ours", "9+", "59+ ours", "36+"}));
}

// Keys posted while the user still holds the desktop's shortcut (paste-last's Ctrl+Super+V) wait
// for its release, at most a moment: the held modifiers would join ours.
TEST_F(PortalRemoteDesktopTest, KeysPostedWhileAShortcutIsHeldWaitForItsRelease)
{
    ScopedTestEnv env;
    FakeKeyEvents inner;
    auto remote = client(nullptr);
    remote->start();
    ASSERT_TRUE(settle(*remote));
    PortalKeyEvents keys(inner, *remote);
    // A key sent straight through the portal marks what had arrived by then (one connection keeps
    // the order).
    auto mark = [&](int code) {
        remote->pressKey(code, true);
        return waitUntil([&] { return portal->keys().contains(QString::number(code) + "+"); });
    };

    keys.setShortcutHeld(true);
    ASSERT_TRUE(keys.post(TextInserter::kKeyV, true, TextInserter::kControlFlag));
    ASSERT_TRUE(keys.post(TextInserter::kKeyV, false, TextInserter::kControlFlag));
    ASSERT_TRUE(mark(1));
    keys.setShortcutHeld(false);
    sendQueued(env);
    ASSERT_TRUE(waitUntil([&] { return portal->keys().size() >= 5; }));
    EXPECT_EQ(portal->keys(), (QStringList{"1+", "29+", "47+", "47-", "29-"}));

    // Held longer than a paste can wait: the keys go anyway.
    keys.setShortcutHeld(true);
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, true, 0));
    ASSERT_TRUE(keys.post(TextInserter::kKeyReturn, false, 0));
    ASSERT_TRUE(mark(2));
    env.scheduler.advance(PortalKeyEvents::heldKeysWait);
    sendQueued(env);
    ASSERT_TRUE(waitUntil([&] { return portal->keys().size() >= 8; }));
    EXPECT_EQ(portal->keys().mid(5), (QStringList{"2+", "28+", "28-"}));
}

TEST(PortalKeyEvents, KernelKeyCodes)
{
    const std::pair<int, std::optional<int>> cases[] = {
        {9, 47}, {36, 28}, {114, 110}, {59, 29}, {62, 97}, {56, 42}, {60, 54}, {55, 125}, {58, 56}, {8, 46},
        {63, std::nullopt},  // fn: a PC keyboard does not report it
    };
    for (const auto& [virtualKey, evdev] : cases)
        EXPECT_EQ(PortalKeyEvents::evdevCode(virtualKey), evdev) << virtualKey;
}

// The application in a Wayland session types through the portal once the user consented, and
// the grant says so; the X11 keys come back when it ends.
TEST_F(PortalRemoteDesktopTest, TheApplicationTypesThroughThePortalOnceAllowed)
{
    ScopedTestEnv env;
    FakePlatform platform;
    platform.accessibility.trusted = true;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    portal->answerStartWith(1);
    {
        const std::unique_ptr<QObject> wayland = installWayland(
            permissions, monitor, settings, {DesktopSession::Display::wayland, DesktopSession::Compositor::gnome}, portal->name());
        ASSERT_TRUE(waitUntil([&] { return !permissions.wayland()->typingProblem.isEmpty(); }));
        EXPECT_FALSE(permissions.wayland()->typing);
        EXPECT_TRUE(Permissions::waylandTypingText(*permissions.wayland()).startsWith("Typing wasn't allowed"));
        EXPECT_NE(Platform::current().keyEvents, &platform.keys);

        // The guide's button asks again, and this time the user allows it.
        portal->answerStartWith(0);
        permissions.requestAccessibility();
        ASSERT_TRUE(waitUntil([&] { return permissions.wayland()->typing; }));
        EXPECT_TRUE(permissions.wayland()->typingProblem.isEmpty());
        EXPECT_EQ(platform.credentials.secrets.value(QStringLiteral("%1/%2").arg(PortalRemoteDesktop::kTokenService,
                                                                                 PortalRemoteDesktop::kTokenAccount)),
                  "restore-1");
        EXPECT_FALSE(permissions.accessibility()) << "no shortcut from this portal: the grant stays missing";
        EXPECT_TRUE(Permissions::waylandTypingText(*permissions.wayland()).startsWith("Tavlo types into Wayland apps"));

        ASSERT_TRUE(TextInserter::postKey(TextInserter::kKeyV, TextInserter::kControlFlag));
        sendQueued(env);
        ASSERT_TRUE(waitUntil([&] { return portal->keys().size() >= 4; }));
        EXPECT_TRUE(platform.keys.posted.isEmpty());
    }
    EXPECT_EQ(Platform::current().keyEvents, &platform.keys);
    EXPECT_EQ(Platform::current().workspace, &platform.workspace);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
