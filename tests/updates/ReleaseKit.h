#pragma once

// Release tarballs for the update tests: a key pair of the test's own, tarballs built entry by
// entry with libarchive (including entries no honest release holds), and their announcements.

#include "updates/Release.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class TestKey {
public:
    TestKey();  // a new Ed25519 key pair
    ~TestKey();
    QByteArray publicKey() const;  // 32 raw bytes
    QByteArray sign(const QByteArray& message) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

struct TarEntry {
    enum class Type { file, directory, symlink, hardlink, characterDevice, sparse } type = Type::file;
    QByteArray path;
    QByteArray body;    // file contents
    QByteArray target;  // symlink or hard link target
    unsigned mode = 0644;
    qint64 sparseSize = 0;  // sparse: the size the entry claims; only its last byte is stored

    static TarEntry file(QByteArray path, QByteArray body, unsigned mode = 0644) { return {Type::file, path, body, {}, mode}; }
    static TarEntry dir(QByteArray path) { return {Type::directory, path, {}, {}, 0755}; }
    static TarEntry link(QByteArray path, QByteArray target) { return {Type::symlink, path, {}, target, 0777}; }
};

// A gzip-compressed tar of the entries, in order.
QByteArray tarGz(const QList<TarEntry>& entries);

// An installed tree of Tavlo `version` under "tavlo/": bin/tavlo (a script that prints
// "Tavlo <version>"), share/tavlo/version, a document and a link inside the tree.
QList<TarEntry> appTree(const QString& version);

// The announcement of `tarball` as "file" at `url`, signed with `key`.
Release announce(const QString& version, const QByteArray& tarball, const TestKey& key, const QString& url);
