#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One release as a "latest.json" announcement describes it: the version, the tarball's file name,
// its SHA-256, where to fetch it, release notes, and the detached Ed25519 signature of the tarball
// (base64 of its 64 bytes). Every field is compared for equality, so two announcements of the same
// version that differ in their checksum are different releases.
struct Release {
    QString version;              // dotted numbers, "1.4.2"
    std::optional<qint64> build;  // shown only, never used in decisions
    QString file;                 // "Tavlo-1.4.2.tar.gz"
    QString sha256;               // 64 hex digits as announced (may be missing: never accepted then)
    QString url;                  // empty when the announcement leaves it out
    QString notes;
    std::optional<QDateTime> date;
    QString signature;            // base64, as announced

    // Decodes an announcement; nothing when it is not a JSON object with a text "version" and a
    // text "file", or when an optional field has the wrong type.
    static std::optional<Release> fromJson(const QByteArray& json);
    QJsonObject toJson() const;

    bool operator==(const Release&) const = default;
};
