#include "updates/ReleaseDownload.h"

#include "base/Env.h"
#include "base/Scheduler.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

#include <qcoro/qcoronetworkreply.h>

namespace {

QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

void removePart(const QString& part)
{
    QFile::remove(part);
    QFile::remove(part + QStringLiteral(".etag"));
}

// The first byte a 206 answer sends, or -1.
qint64 rangeStart(const QNetworkReply* reply)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d+)-\\d+/(\\d+|\\*)$"));
    const auto match = pattern.match(QString::fromLatin1(reply->rawHeader("Content-Range").trimmed()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

}  // namespace

Task<QString> ReleaseDownload::fetch(QNetworkAccessManager* network, QUrl url, QString destination, Options options)
{
    const QString part = destination + QStringLiteral(".part");
    const QString etagFile = part + QStringLiteral(".etag");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QByteArray etag = readText(etagFile);
        const qint64 existing = etag.isEmpty() ? 0 : QFileInfo(part).size();
        QUrl at = url;
        bool restart = false;
        for (int hop = 0; hop < 6; ++hop) {
            QNetworkRequest request(at);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            if (!options.userAgent.isEmpty())
                request.setRawHeader("User-Agent", options.userAgent);
            if (existing > 0) {
                request.setRawHeader("Range", "bytes=" + QByteArray::number(existing) + "-");
                request.setRawHeader("If-Range", etag);
            }
            QPointer<QNetworkReply> reply = network->get(request);
            QFile file(part);
            bool opened = false, refused = false, oversize = false, timedOut = false;
            qint64 offset = 0, total = -1;
            QString writeError;
            Timer idle;
            const auto touch = [&] {
                idle = Env::scheduler().after(kInactivitySeconds, [&] {
                    timedOut = true;
                    if (reply)
                        reply->abort();
                });
            };
            // Decides where the first bytes go; false when the answer was refused (and aborted).
            const auto begin = [&]() -> bool {
                if (opened)
                    return !refused;
                opened = true;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (status == 206) {
                    if (existing == 0 || rangeStart(reply) != existing) {
                        refused = true;
                        restart = true;
                        reply->abort();
                        return false;
                    }
                    offset = existing;
                    if (!file.open(QIODevice::Append))
                        writeError = file.errorString();
                } else if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    writeError = file.errorString();
                }
                if (length.isValid())
                    total = offset + length.toLongLong();
                const QByteArray tag = reply->rawHeader("ETag").trimmed();
                QFile tagFile(etagFile);
                if (!tag.isEmpty() && !tag.startsWith("W/") && tagFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    tagFile.write(tag);
                else
                    QFile::remove(etagFile);
                if (total > options.maxBytes)
                    oversize = true;
                if (!writeError.isEmpty() || oversize) {
                    refused = true;
                    reply->abort();
                    return false;
                }
                return true;
            };
            const auto take = [&](const QByteArray& data) {
                if (file.size() + data.size() > options.maxBytes) {
                    oversize = true;
                    return false;
                }
                if (file.write(data) != data.size()) {
                    writeError = file.errorString();
                    return false;
                }
                return true;
            };
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, touch);
            // abort() may end this coroutine's frame: every handler aborts as its very last step.
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
                touch();
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (status < 200 || status >= 300) {
                    reply->readAll();
                    return;
                }
                if (!begin())
                    return;
                if (!take(reply->readAll())) {
                    refused = true;
                    reply->abort();
                    return;
                }
                if (options.progress && total > 0)
                    options.progress(std::min(0.999, double(file.size()) / double(total)));
            });
            touch();
            if (!reply->isFinished())
                co_await qCoro(reply.data()).waitForFinished();
            idle.cancel();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QNetworkReply::NetworkError networkError = reply->error();
            const QString networkText = reply->errorString();
            const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
            if (networkError == QNetworkReply::NoError && status >= 200 && status < 300 && begin()) {
                if (!take(reply->readAll()))
                    refused = true;
            }
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            const qint64 got = file.isOpen() ? file.size() : 0;
            const bool cutShort = networkError == QNetworkReply::NoError && status >= 200 && status < 300
                && length.isValid() && got - offset < length.toLongLong();
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->deleteLater();
            if (file.isOpen()) {
                file.flush();
                file.close();
            }

            if (status >= 300 && status < 400 && redirect.isValid() && !timedOut) {
                at = at.resolved(redirect.toUrl());
                if (!options.trusted || !options.trusted(at))
                    co_return QStringLiteral("redirected to an untrusted address: %1").arg(at.toString());
                continue;
            }
            if (restart || (status == 416 && existing > 0)) {
                removePart(part);
                restart = true;
                break;
            }
            if (oversize) {
                removePart(part);
                co_return QStringLiteral("the download is larger than %1 bytes").arg(options.maxBytes);
            }
            if (!writeError.isEmpty()) {
                removePart(part);
                co_return QStringLiteral("could not save the download: %1").arg(writeError);
            }
            if (timedOut)
                co_return QStringLiteral("the server sent nothing for %1 seconds").arg(kInactivitySeconds);
            if (status != 200 && status != 206)
                co_return networkError != QNetworkReply::NoError && status == 0
                    ? QStringLiteral("the download failed: %1").arg(networkText)
                    : QStringLiteral("the server answered %1").arg(status);
            if (networkError != QNetworkReply::NoError || cutShort)
                co_return QStringLiteral("the download broke off: %1").arg(networkText);
            QFile::remove(destination);
            if (!QFile::rename(part, destination))
                co_return QStringLiteral("could not move the download to %1").arg(destination);
            QFile::remove(etagFile);
            if (options.progress)
                options.progress(1.0);
            co_return QString();
        }
        if (!restart)
            co_return QStringLiteral("too many redirects");
    }
    co_return QStringLiteral("the server kept sending a different file");
}
