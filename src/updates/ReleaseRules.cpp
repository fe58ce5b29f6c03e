#include "updates/ReleaseRules.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>
#include <cctype>

namespace {

QList<qint64> numbers(const QString& version)
{
    QList<qint64> out;
    for (const QString& piece : version.split(u'.', Qt::SkipEmptyParts)) {
        if (!std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            continue;
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok);
        if (ok)
            out.append(n);
    }
    return out;
}

bool isLoopback(const QString& host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

bool ReleaseRules::isNewer(const QString& a, const QString& b)
{
    const QList<qint64> x = numbers(a), y = numbers(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q)
            return p > q;
    }
    return false;
}

bool ReleaseRules::isSafeFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.startsWith(u'.')
        && QFileInfo(name).fileName() == name && name.toLower().endsWith(QLatin1String(".tar.gz"))
        && name.size() > int(sizeof ".tar.gz") - 1;
}

bool ReleaseRules::isTrustedSource(const QUrl& url, const QString& releasesFolder, const QStringList& trustedHosts)
{
    if (!url.isValid())
        return false;
    if (url.isLocalFile()) {
        if (releasesFolder.isEmpty())
            return false;
        const QString parent = QFileInfo(QDir::cleanPath(url.toLocalFile())).path();
        return parent == QDir::cleanPath(releasesFolder);
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool trusted = std::any_of(trustedHosts.begin(), trustedHosts.end(),
                                     [&](const QString& h) { return h.trimmed().toLower() == host; });
    if (!trusted || host.isEmpty())
        return false;
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopback(host));
}

QByteArray ReleaseRules::signatureBytes(const QString& base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 64 ? decoded.decoded : QByteArray();
}

bool ReleaseRules::isAcceptable(const Release& release, const QString& releasesFolder, const QStringList& trustedHosts)
{
    if (!isSafeFileName(release.file))
        return false;
    if (release.sha256.size() != 64
        || !std::all_of(release.sha256.begin(), release.sha256.end(), [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()); }))
        return false;
    if (signatureBytes(release.signature).isEmpty())
        return false;
    if (release.url.isEmpty())
        return false;
    const QUrl url(release.url, QUrl::StrictMode);
    return url.isValid() && isTrustedSource(url, releasesFolder, trustedHosts);
}
