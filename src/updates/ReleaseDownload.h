#pragma once

#include "base/Task.h"

#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// Fetches a release tarball over HTTP(S) into a file.
//
// The bytes go to "<destination>.part", with the answer's ETag in "<destination>.part.etag". A
// download that breaks keeps the part, and the next attempt asks for the rest only (a range
// request with If-Range, so a file that changed is sent whole). A body that grows past `maxBytes`
// is refused and its part deleted. Redirects are followed only to addresses `trusted` accepts.
// A server that sends nothing for 30 seconds (on the installed scheduler) ends the attempt.
//
// Main thread only.
namespace ReleaseDownload {

struct Options {
    qint64 maxBytes = qint64(512) << 20;
    std::function<bool(const QUrl&)> trusted;
    std::function<void(double)> progress;  // 0…1 when the size is known
    QByteArray userAgent;
};

// Empty on success (the finished file is at `destination`); otherwise why, for the log.
Task<QString> fetch(QNetworkAccessManager* network, QUrl url, QString destination, Options options);

constexpr double kInactivitySeconds = 30;

}  // namespace ReleaseDownload
