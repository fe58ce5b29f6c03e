#include "llm/HttpClient.h"

#include "base/Env.h"
#include "base/Scheduler.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <optional>

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

HttpError::HttpError(Kind kind, const QString& description) : m_kind(kind), m_what(description.toUtf8()) {}

HttpClient& HttpClient::shared()
{
    static HttpClient client;
    return client;
}

HttpClient::HttpClient() = default;

HttpClient::~HttpClient()
{
    delete m_manager;
}

QNetworkAccessManager* HttpClient::manager()
{
    if (!m_manager) {
        m_manager = new QNetworkAccessManager;
        // Our own scheduler bounds every exchange; Qt's inactivity time-out stays off.
        m_manager->setTransferTimeout(0);
    }
    return m_manager;
}

bool HttpClient::isSupported(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QUrl HttpClient::appendingPath(const QUrl& base, const QString& component)
{
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    QString tail = component;
    while (tail.startsWith(u'/'))
        tail.remove(0, 1);
    url.setPath(path + tail);
    return url;
}

namespace {
struct LaterDeleter {
    void operator()(QNetworkReply* reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};
}  // namespace

Task<HttpResponse> HttpClient::send(HttpRequest request, CancelToken cancel)
{
    if (!isSupported(request.url))
        throw HttpError(HttpError::Kind::unsupportedUrl,
                        QStringLiteral("Only http and https addresses can be used."));
    if (cancel.isCancelled())
        throw HttpError(HttpError::Kind::cancelled, QStringLiteral("The request was cancelled."));

    QNetworkRequest outgoing(request.url);
    for (const auto& [name, value] : request.headers)
        outgoing.setRawHeader(name, value);
    outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          request.followRedirects ? QNetworkRequest::UserVerifiedRedirectPolicy
                                                  : QNetworkRequest::ManualRedirectPolicy);

    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        request.body.isEmpty() && request.method == "GET"
            ? manager()->get(outgoing)
            : manager()->sendCustomRequest(outgoing, request.method, request.body));
    QNetworkReply* raw = reply.get();

    std::optional<HttpError::Kind> abortedBy;
    auto abortAs = [raw, &abortedBy](HttpError::Kind kind) {
        if (abortedBy || raw->isFinished())
            return;
        abortedBy = kind;
        raw->abort();
    };
    Timer deadline = Env::scheduler().after(request.timeout, [abortAs] { abortAs(HttpError::Kind::timedOut); });
    CancelToken::Subscription cancelled = cancel.onCancel([abortAs] { abortAs(HttpError::Kind::cancelled); });
    const qint64 maxBytes = request.maxBytes;
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [abortAs, maxBytes](qint64 received, qint64) {
        if (maxBytes > 0 && received > maxBytes)
            abortAs(HttpError::Kind::tooLarge);
    });
    // Redirects may not leave http and https, nor step down from https to http.
    const bool secure = request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, secure, abortAs](const QUrl& target) {
        const bool downgrade = secure && target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
        if (HttpClient::isSupported(target) && !downgrade)
            emit raw->redirectAllowed();
        else
            abortAs(HttpError::Kind::unsupportedUrl);
    });

    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished();
    deadline.cancel();
    cancelled.reset();

    if (abortedBy) {
        switch (*abortedBy) {
        case HttpError::Kind::timedOut:
            throw HttpError(*abortedBy, QStringLiteral("The request timed out."));
        case HttpError::Kind::tooLarge:
            throw HttpError(*abortedBy, QStringLiteral("The server's answer was too large."));
        case HttpError::Kind::unsupportedUrl:
            throw HttpError(*abortedBy, QStringLiteral("The server redirected to an address that cannot be used."));
        default:
            throw HttpError(HttpError::Kind::cancelled, QStringLiteral("The request was cancelled."));
        }
    }

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && raw->error() != QNetworkReply::NoError)
        throw HttpError(HttpError::Kind::connection, raw->errorString());

    HttpResponse response;
    response.status = status.isValid() ? status.toInt() : 0;
    response.body = raw->readAll();
    for (const auto& pair : raw->rawHeaderPairs())
        response.headers.append(pair);
    co_return response;
}
