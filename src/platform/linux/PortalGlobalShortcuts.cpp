#include "platform/linux/PortalGlobalShortcuts.h"

#include "base/Log.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>

#include <algorithm>

namespace {

const QString kDesktopPath = QString::fromLatin1(PortalRequest::kDesktopPath);
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One shortcut as the portal passes it: (id, {description, preferred_trigger | trigger_description}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace {

void registerTypes()
{
    static const bool registered = [] {
        // The signals' slots name it; QtDBus finds a slot's types by name.
        qRegisterMetaType<QDBusObjectPath>();
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
}

// The session handle comes as a string from some portals and as an object path from others.
QString pathText(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

}  // namespace

PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection bus, QString service, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service)), m_request(m_bus, m_service, kInterface)
{
    registerTypes();
    m_bus.connect(m_service, kDesktopPath, kInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(m_service, kDesktopPath, kInterface, QStringLiteral("Deactivated"), this,
                  SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    m_request.cancel();
    // The desktop forgets the session's bindings for us at once instead of when we disconnect.
    closeSession();
}

QList<PortalGlobalShortcuts::Binding> PortalGlobalShortcuts::defaultBindings()
{
    return {
        {QStringLiteral("pushToTalk"), QStringLiteral("Hold to dictate (double-tap for hands-free)"),
         QStringLiteral("CTRL+LOGO+space")},
        {QStringLiteral("handsFree"), QStringLiteral("Start or finish hands-free dictation"), QStringLiteral("CTRL+LOGO+h")},
        {QStringLiteral("commandMode"), QStringLiteral("Hold to speak a command about the selected text"),
         QStringLiteral("CTRL+LOGO+k")},
        {QStringLiteral("pasteLast"), QStringLiteral("Paste the last dictation again"), QStringLiteral("CTRL+LOGO+v")},
    };
}

void PortalGlobalShortcuts::bind(const QList<Binding>& bindings)
{
    m_bindings = bindings;
    m_problem.clear();
    m_lacksShortcuts = false;
    setState(State::binding);
    if (m_session.isEmpty())
        createSession();
    else
        sendBindings();
}

QString PortalGlobalShortcuts::nextToken()
{
    return QStringLiteral("tavlo%1").arg(++m_tokens);
}

QVariant PortalGlobalShortcuts::portalShortcuts() const
{
    QList<PortalShortcut> shortcuts;
    for (const Binding& binding : m_bindings) {
        shortcuts.append({binding.id,
                          {{QStringLiteral("description"), binding.description},
                           {QStringLiteral("preferred_trigger"), binding.preferredTrigger}}});
    }
    return QVariant::fromValue(shortcuts);
}

void PortalGlobalShortcuts::createSession()
{
    // KDE Plasma 5.27 binds only the shortcuts a session is created with: its BindShortcuts answers
    // success with none bound for an application it cannot name (ours, unsandboxed). Other
    // portals ignore the option and bind through BindShortcuts.
    const QVariantMap options = {
        {QStringLiteral("handle_token"), nextToken()},
        {QStringLiteral("session_handle_token"), QStringLiteral("tavlo_session%1").arg(m_tokens)},
        {QStringLiteral("shortcuts"), portalShortcuts()},
    };
    m_sessionTriggers.clear();
    m_freshSession = true;
    request(Step::creating, QStringLiteral("CreateSession"), {options}, options.value(QStringLiteral("handle_token")).toString());
}

void PortalGlobalShortcuts::sendBindings()
{
    const QString token = nextToken();
    request(Step::binding, QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), portalShortcuts(), QString(),
             QVariantMap{{QStringLiteral("handle_token"), token}}},
            token);
}

void PortalGlobalShortcuts::closeSession()
{
    if (m_session.isEmpty())
        return;
    m_bus.asyncCall(QDBusMessage::createMethodCall(m_service, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                   QStringLiteral("Close")));
    m_session.clear();
}

void PortalGlobalShortcuts::request(Step step, const QString& method, const QList<QVariant>& arguments,
                                    const QString& token)
{
    m_step = step;
    m_request.send(
        method, arguments, token, [this](uint response, const QVariantMap& results) { onResponse(response, results); },
        [this](const QDBusError& error) {
            Log::line(QStringLiteral("desktop portal global shortcuts: %1").arg(error.message()));
            fail(State::unavailable,
                 QStringLiteral("Your desktop doesn't offer global shortcuts to apps (its desktop portal has no global "
                                "shortcuts)."),
                 true);
        });
}

void PortalGlobalShortcuts::onResponse(uint response, const QVariantMap& results)
{
    const Step step = m_step;
    m_step = Step::none;
    // 0 success, 1 the user cancelled the dialog, 2 anything else.
    if (response == 1) {
        fail(State::refused, QStringLiteral("Tavlo's shortcuts weren't allowed in your desktop's dialog. Choose Allow "
                                            "to try again and confirm them."));
        return;
    }
    // A portal whose desktop has no global shortcuts behind it fails to open the session.
    if (response != 0) {
        fail(State::unavailable, QStringLiteral("Your desktop's portal couldn't set up Tavlo's shortcuts."),
             step == Step::creating);
        return;
    }
    if (step == Step::creating) {
        m_session = pathText(results.value(QStringLiteral("session_handle")));
        if (m_session.isEmpty()) {
            fail(State::unavailable, QStringLiteral("Your desktop's portal couldn't set up Tavlo's shortcuts."), true);
            return;
        }
        m_sessionTriggers = boundTriggers(results);
        sendBindings();
        return;
    }
    if (step == Step::binding) {
        QVariantMap triggers = boundTriggers(results);
        // Plasma lists nothing when asked again for what the session was created with.
        if (triggers.isEmpty() && m_freshSession)
            triggers = m_sessionTriggers;
        if (triggers.isEmpty() && !m_freshSession) {
            // A session that no longer binds anything new: start over with the shortcuts in a new one.
            closeSession();
            createSession();
            return;
        }
        m_freshSession = false;
        m_triggers = triggers;
        if (m_triggers.isEmpty()) {
            // Success with nothing bound: no key would ever reach us, so this is no success.
            fail(State::unavailable, QStringLiteral("Your desktop accepted Tavlo's shortcuts but bound none of them. Set "
                                                    "keys for Tavlo in your desktop's shortcut settings, or choose Allow "
                                                    "to try again."));
            return;
        }
        setState(State::bound);
    }
}

QVariantMap PortalGlobalShortcuts::boundTriggers(const QVariantMap& results) const
{
    // Only our own ids count: the answer may name shortcuts we no longer ask for.
    QVariantMap triggers;
    const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
    if (!shortcuts.canConvert<QDBusArgument>())
        return triggers;
    for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(shortcuts.value<QDBusArgument>())) {
        const bool ours = std::any_of(m_bindings.cbegin(), m_bindings.cend(),
                                      [&shortcut](const Binding& binding) { return binding.id == shortcut.id; });
        if (ours)
            triggers.insert(shortcut.id, shortcut.properties.value(QStringLiteral("trigger_description")));
    }
    return triggers;
}

void PortalGlobalShortcuts::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    if (m_state == State::bound && session.path() == m_session)
        emit activated(id);
}

void PortalGlobalShortcuts::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    if (m_state == State::bound && session.path() == m_session)
        emit deactivated(id);
}

void PortalGlobalShortcuts::fail(State state, const QString& problem, bool lacksShortcuts)
{
    m_step = Step::none;
    m_request.cancel();
    m_problem = problem;
    m_lacksShortcuts = lacksShortcuts;
    setState(state);
}

void PortalGlobalShortcuts::setState(State state)
{
    m_state = state;
    emit stateChanged();
}
