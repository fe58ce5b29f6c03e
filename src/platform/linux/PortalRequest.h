#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// One call at a time to an interface of the XDG desktop portal, with the answer that comes later.
//
// A portal method returns at once with the path of a Request object; the real answer (0 success,
// 1 the user cancelled the dialog, 2 anything else, and the results) comes as that object's
// Response signal, possibly minutes later while the desktop's dialog is open. The path follows
// from our bus name and the call's `handle_token`, so we listen there before calling and never
// miss an answer sent at once; older portals (before 0.9) choose the path themselves, and then we
// move to the one the call returned.
//
// A new send() replaces the request still waiting and cancel() drops it: a dropped request's
// answer and failure are never delivered. Main thread only.
class PortalRequest final : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(uint response, const QVariantMap& results)>;
    using CallFailed = std::function<void(const QDBusError& error)>;

    static constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";

    // `service` is the portal's bus name, `interface` the portal interface whose methods are called.
    PortalRequest(QDBusConnection bus, QString service, QString interface, QObject* parent = nullptr);
    ~PortalRequest() override;

    // Calls `method` on the portal's desktop object. `token` must be the `handle_token` the
    // arguments' options carry. `answer` gets the Response; `failed` a call the portal refused
    // outright (no such portal or method), after which no answer comes.
    void send(const QString& method, const QList<QVariant>& arguments, const QString& token, Answer answer,
              CallFailed failed);
    void cancel();

private slots:
    void onResponse(uint response, const QVariantMap& results);

private:
    void listen(const QString& requestPath);
    void stopListening();

    QDBusConnection m_bus;
    QString m_service;
    QString m_interface;
    QString m_requestPath;
    // Rises with every send and cancel, so that a call's late reply knows it was replaced.
    quint64 m_generation = 0;
    Answer m_answer;
    CallFailed m_failed;
};
