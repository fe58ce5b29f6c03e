#pragma once

#include "platform/linux/PortalRequest.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusObjectPath;

// Shortcuts a Wayland desktop delivers to Tavlo in every window, through the desktop portal's
// global shortcuts (org.freedesktop.portal.GlobalShortcuts: KDE Plasma 5.27 and later, GNOME 48
// and later). XWayland sees no key pressed in a native Wayland window, so in such a session this is
// how the shortcut reaches us without reading the keyboards' devices.
//
// bind() opens a portal session and binds the given shortcuts, each with a preferred trigger in
// the portal's notation ("CTRL+LOGO+space"); the desktop shows its dialog, where the user confirms
// or changes the keys, and may refuse. They count as bound only when the desktop's answer lists
// them. Then every press of a bound shortcut is announced as
// `activated` and its release as `deactivated`, which is what holding to talk and double-tapping
// need. The portal cannot bind a modifier key alone.
//
// Every call to the portal is asynchronous (the desktop's dialog may stay open for minutes).
// Main thread only.
class PortalGlobalShortcuts : public QObject {
    Q_OBJECT
public:
    struct Binding {
        QString id;                // stable, ours; comes back in `activated`
        QString description;       // shown in the desktop's dialog and settings
        QString preferredTrigger;  // e.g. "CTRL+LOGO+space"; the desktop may choose another
        bool operator==(const Binding&) const = default;
    };

    enum class State {
        idle,         // nothing asked yet
        binding,      // waiting for the portal (and the user in its dialog)
        bound,        // presses arrive
        refused,      // the user declined in the desktop's dialog
        unavailable,  // no portal, or one without global shortcuts, or it failed
    };

    static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";

    // `service` is the portal's bus name; tests give their scripted portal's.
    explicit PortalGlobalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QString service = QString::fromLatin1(kPortalService), QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Opens a session (once) and binds `bindings`, replacing earlier ones.
    void bind(const QList<Binding>& bindings);

    State state() const { return m_state; }
    // Why the state is refused or unavailable, in words for the user; empty otherwise.
    QString problem() const { return m_problem; }
    // Whether the desktop has no global shortcuts to offer: no portal with them, or one that could
    // not open a session for them (GNOME before 48). The problem then says only that; nothing the
    // user could do in the desktop's dialog would change it.
    bool desktopLacksShortcuts() const { return m_lacksShortcuts; }
    // The keys the desktop settled on, by binding id, as it describes them ("Ctrl+Meta+Space").
    QVariantMap triggers() const { return m_triggers; }

    // Tavlo's actions with their Wayland defaults: Ctrl+Super+Space to hold to talk (a modifier
    // alone is impossible here), Ctrl+Super+H hands-free, Ctrl+Super+K Command Mode and Ctrl+Super+V
    // to paste the last dictation. The ids are the actions' stored names.
    static QList<Binding> defaultBindings();

signals:
    void activated(const QString& id);
    void deactivated(const QString& id);
    void stateChanged();

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp, const QVariantMap& options);

private:
    enum class Step { none, creating, binding };

    void createSession();
    void sendBindings();
    void closeSession();
    // m_bindings as the portal takes them (a(sa{sv})).
    QVariant portalShortcuts() const;
    // Our shortcuts a Response lists as bound, with the desktop's words for their keys.
    QVariantMap boundTriggers(const QVariantMap& results) const;
    // Calls `method` on the portal; its answer comes to onResponse.
    void request(Step step, const QString& method, const QList<QVariant>& arguments, const QString& token);
    void onResponse(uint response, const QVariantMap& results);
    void fail(State state, const QString& problem, bool lacksShortcuts = false);
    void setState(State state);
    QString nextToken();

    QDBusConnection m_bus;
    QString m_service;
    State m_state = State::idle;
    QString m_problem;
    bool m_lacksShortcuts = false;
    QList<Binding> m_bindings;
    QVariantMap m_triggers;
    QString m_session;
    // What the session's creation bound, and whether no BindShortcuts has answered since.
    QVariantMap m_sessionTriggers;
    bool m_freshSession = false;
    Step m_step = Step::none;
    PortalRequest m_request;
    int m_tokens = 0;
};
