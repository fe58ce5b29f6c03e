#include "platform/linux/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

}  // namespace

PortalRequest::PortalRequest(QDBusConnection bus, QString service, QString interface, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service)), m_interface(std::move(interface))
{
}

PortalRequest::~PortalRequest()
{
    stopListening();
}

void PortalRequest::send(const QString& method, const QList<QVariant>& arguments, const QString& token, Answer answer,
                         CallFailed failed)
{
    cancel();
    m_answer = std::move(answer);
    m_failed = std::move(failed);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    listen(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token));

    QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, QString::fromLatin1(kDesktopPath), m_interface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation = m_generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            const CallFailed failed = std::move(m_failed);
            cancel();
            if (failed)
                failed(reply.error());
            return;
        }
        if (reply.value().path() != m_requestPath)
            listen(reply.value().path());
    });
}

void PortalRequest::cancel()
{
    ++m_generation;
    stopListening();
    m_answer = nullptr;
    m_failed = nullptr;
}

void PortalRequest::onResponse(uint response, const QVariantMap& results)
{
    // Taken before the call: the answer's handler may well send the next request.
    const Answer answer = std::move(m_answer);
    cancel();
    if (answer)
        answer(response, results);
}

void PortalRequest::listen(const QString& requestPath)
{
    stopListening();
    m_requestPath = requestPath;
    m_bus.connect(m_service, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(onResponse(uint, QVariantMap)));
}

void PortalRequest::stopListening()
{
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(m_service, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    m_requestPath.clear();
}
