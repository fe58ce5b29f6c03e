#pragma once

#include "updates/Release.h"

#include <QString>
#include <QStringList>
#include <QUrl>

// The rules an announcement must pass before anything is downloaded, and how versions compare.
// Pure functions; any thread.
namespace ReleaseRules {

// Whether dotted version `a` is newer than `b`: pieces that are not plain decimal integers are
// dropped, a missing position counts as 0 ("1.2" equals "1.2.0"; "1.10" is newer than "1.9").
bool isNewer(const QString& a, const QString& b);

// A plain file name (no folder, not hidden) of a release tarball, ending in ".tar.gz".
bool isSafeFileName(const QString& name);

// A file in exactly the releases folder (`releasesFolder`, may be empty when no sync folder is
// chosen), or an HTTPS address on one of `trustedHosts`. Plain HTTP is taken only from a trusted
// host that is this computer's loopback address, which no one else can answer for.
bool isTrustedSource(const QUrl& url, const QString& releasesFolder, const QStringList& trustedHosts);

// The safe file name, a 64-digit hexadecimal SHA-256, a signature of 64 bytes in base64, and a
// trusted address.
bool isAcceptable(const Release& release, const QString& releasesFolder, const QStringList& trustedHosts);

// The signature's 64 bytes, or empty when the text is not base64 of exactly 64 bytes.
QByteArray signatureBytes(const QString& base64);

}  // namespace ReleaseRules
