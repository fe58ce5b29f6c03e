#include "platform/linux/PortalRemoteDesktop.h"

#include "base/Log.h"
#include "platform/CredentialStore.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString kDesktopPath = QString::fromLatin1(PortalRequest::kDesktopPath);
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Device types of SelectDevices and Start's results.
constexpr uint kKeyboard = 1;
// Kept until the user revokes it in the desktop's settings.
constexpr uint kPersistUntilRevoked = 2;

QString noPortal()
{
    return QStringLiteral("Your desktop doesn't let apps type for you (its desktop portal has no remote desktop), so in "
                          "Wayland apps Tavlo leaves each dictation on the clipboard for you to paste.");
}

QString portalFailed()
{
    return QStringLiteral("Your desktop's portal couldn't give Tavlo a keyboard to type with, so in Wayland apps Tavlo "
                          "leaves each dictation on the clipboard for you to paste.");
}

// The session handle comes as a string from some portals and as an object path from others.
QString pathText(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

PortalRemoteDesktop::PortalRemoteDesktop(CredentialStore* credentials, QDBusConnection bus, QString service,
                                         QObject* parent)
    : QObject(parent),
      m_credentials(credentials),
      m_bus(std::move(bus)),
      m_service(std::move(service)),
      m_request(m_bus, m_service, kInterface)
{
    qRegisterMetaType<QDBusObjectPath>();
    m_tokenReader.setMaxThreadCount(1);
}

PortalRemoteDesktop::~PortalRemoteDesktop()
{
    // A read still under way uses the store, which may go right after this object.
    m_tokenReader.waitForDone();
    m_request.cancel();
    closeSession();
}

void PortalRemoteDesktop::start()
{
    if (m_state == State::started || m_state == State::starting)
        return;
    m_problem.clear();
    closeSession();
    setState(State::starting);
    const int run = ++m_startRun;
    if (!m_credentials) {
        createSession(std::nullopt);
        return;
    }
    CredentialStore* store = m_credentials;
    if (!store->mayWait()) {
        createSession(store->get(QString::fromLatin1(kTokenService), QString::fromLatin1(kTokenAccount)));
        return;
    }
    auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, this, [this, watcher, run] {
        watcher->deleteLater();
        if (run == m_startRun && m_state == State::starting)
            createSession(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_tokenReader, [store] {
        return store->get(QString::fromLatin1(kTokenService), QString::fromLatin1(kTokenAccount));
    }));
}

QString PortalRemoteDesktop::nextToken()
{
    return QStringLiteral("tavlo_keys%1").arg(++m_tokens);
}

void PortalRemoteDesktop::createSession(const std::optional<QString>& restoreToken)
{
    m_restoreToken = restoreToken && !restoreToken->isEmpty() ? restoreToken : std::nullopt;
    const QString token = nextToken();
    const QVariantMap options = {
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("session_handle_token"), QStringLiteral("tavlo_keys_session%1").arg(m_tokens)},
    };
    request(Step::creating, QStringLiteral("CreateSession"), {options}, token);
}

void PortalRemoteDesktop::selectDevices()
{
    const QString token = nextToken();
    QVariantMap options = {
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("types"), kKeyboard},
        {QStringLiteral("persist_mode"), kPersistUntilRevoked},
    };
    if (m_restoreToken)
        options.insert(QStringLiteral("restore_token"), *m_restoreToken);
    request(Step::selecting, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(m_session)), options},
            token);
}

void PortalRemoteDesktop::startSession()
{
    const QString token = nextToken();
    // No parent window: the desktop centres its dialog.
    request(Step::starting, QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QString(), QVariantMap{{QStringLiteral("handle_token"), token}}},
            token);
}

void PortalRemoteDesktop::request(Step step, const QString& method, const QList<QVariant>& arguments, const QString& token)
{
    m_step = step;
    m_request.send(
        method, arguments, token, [this](uint response, const QVariantMap& results) { onResponse(response, results); },
        [this](const QDBusError& error) {
            Log::line(QStringLiteral("desktop portal remote desktop: %1").arg(error.message()));
            fail(State::unavailable, noPortal());
        });
}

void PortalRemoteDesktop::onResponse(uint response, const QVariantMap& results)
{
    const Step step = m_step;
    m_step = Step::none;
    // 0 success, 1 the user cancelled the dialog, 2 anything else.
    if (response == 1) {
        fail(State::refused, QStringLiteral("Typing wasn't allowed in your desktop's dialog, so in Wayland apps Tavlo "
                                            "leaves each dictation on the clipboard for you to paste. Open Settings in "
                                            "the setup guide to be asked again."));
        return;
    }
    if (response != 0) {
        fail(State::unavailable, portalFailed());
        return;
    }
    switch (step) {
    case Step::creating:
        m_session = pathText(results.value(QStringLiteral("session_handle")));
        if (m_session.isEmpty()) {
            fail(State::unavailable, portalFailed());
            return;
        }
        m_bus.connect(m_service, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
        selectDevices();
        return;
    case Step::selecting:
        startSession();
        return;
    case Step::starting: {
        const QVariant devices = results.value(QStringLiteral("devices"));
        if (devices.isValid() && !(devices.toUInt() & kKeyboard)) {
            fail(State::unavailable, portalFailed());
            return;
        }
        const QString token = results.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty())
            keepToken(token);
        setState(State::started);
        return;
    }
    case Step::none:
        return;
    }
}

void PortalRemoteDesktop::keepToken(const QString& token)
{
    // A token is good for one start: the next start hands in this one.
    m_restoreToken = token;
    if (!m_credentials)
        return;
    CredentialStore* store = m_credentials;
    auto keep = [store, token] {
        QString error;
        if (!store->set(QString::fromLatin1(kTokenService), QString::fromLatin1(kTokenAccount), token, &error))
            Log::line(QStringLiteral("desktop portal remote desktop: the consent could not be kept (%1); the desktop "
                                     "asks again at the next start")
                          .arg(error));
    };
    // Saving may wait for the user too (a keyring to unlock or create): not on the main thread,
    // and after the reads the same thread may still be doing. Nothing waits for the save: it
    // reports through the log itself.
    if (store->mayWait())
        static_cast<void>(QtConcurrent::run(&m_tokenReader, std::move(keep)));
    else
        keep();
}

void PortalRemoteDesktop::onSessionClosed()
{
    m_bus.disconnect(m_service, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
    m_session.clear();
    fail(State::unavailable, QStringLiteral("Your desktop withdrew Tavlo's permission to type, so in Wayland apps Tavlo "
                                            "leaves each dictation on the clipboard for you to paste. Open Settings in "
                                            "the setup guide to be asked again."));
}

bool PortalRemoteDesktop::pressKey(int evdevCode, bool down)
{
    if (m_state != State::started)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kDesktopPath, kInterface,
                                                       QStringLiteral("NotifyKeyboardKeycode"));
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariantMap() << evdevCode << uint(down ? 1 : 0);
    // Messages on one connection arrive in the order sent; the pace between keys is the caller's
    // (PortalKeyEvents spaces them out for compositors that lose modifiers in a burst). A refusal
    // by the portal only shows in the log (the paste's own check notices the missing text).
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher] {
        watcher->deleteLater();
        if (watcher->isError())
            Log::line(QStringLiteral("desktop portal remote desktop: a key was refused: %1").arg(watcher->error().message()));
    });
    return true;
}

void PortalRemoteDesktop::closeSession()
{
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(m_service, m_session, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed()));
    m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, m_session, kSessionInterface, QStringLiteral("Close")));
    m_session.clear();
}

void PortalRemoteDesktop::fail(State state, const QString& problem)
{
    m_step = Step::none;
    m_request.cancel();
    closeSession();
    m_problem = problem;
    setState(state);
}

void PortalRemoteDesktop::setState(State state)
{
    m_state = state;
    emit stateChanged();
}
