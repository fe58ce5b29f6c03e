#include "ReleaseKit.h"

#include <QCryptographicHash>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <stdexcept>

struct TestKey::Key {
    EVP_PKEY* pkey = nullptr;
};

TestKey::TestKey() : m_key(std::make_unique<Key>())
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &m_key->pkey) != 1)
        throw std::runtime_error("could not make an Ed25519 key");
    EVP_PKEY_CTX_free(context);
}

TestKey::~TestKey()
{
    EVP_PKEY_free(m_key->pkey);
}

QByteArray TestKey::publicKey() const
{
    QByteArray raw(32, '\0');
    size_t length = 32;
    EVP_PKEY_get_raw_public_key(m_key->pkey, reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

QByteArray TestKey::sign(const QByteArray& message) const
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t length = 64;
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_key->pkey);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
    EVP_MD_CTX_free(context);
    return signature;
}

QByteArray tarGz(const QList<TarEntry>& entries)
{
    archive* writer = archive_write_new();
    archive_write_set_format_pax(writer);
    archive_write_add_filter_gzip(writer);
    QByteArray out(8 << 20, '\0');
    size_t used = 0;
    if (archive_write_open_memory(writer, out.data(), size_t(out.size()), &used) != ARCHIVE_OK)
        throw std::runtime_error("could not open the tar writer");
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        QByteArray data;
        switch (e.type) {
        case TarEntry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.body.size());
            data = e.body;
            break;
        case TarEntry::Type::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Type::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.constData());
            break;
        case TarEntry::Type::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.constData());
            break;
        case TarEntry::Type::characterDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdevmajor(entry, 1);
            archive_entry_set_rdevminor(entry, 3);
            break;
        case TarEntry::Type::sparse:
            // One byte of data at the very end; the rest is a hole, so the tarball stays tiny.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.sparseSize);
            archive_entry_sparse_add_entry(entry, e.sparseSize - 1, 1);
            data = "x";
            break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK)
            throw std::runtime_error(std::string("tar header: ") + archive_error_string(writer));
        if (!data.isEmpty())
            archive_write_data(writer, data.constData(), size_t(data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.truncate(qsizetype(used));
    return out;
}

QList<TarEntry> appTree(const QString& version)
{
    const QByteArray v = version.toUtf8();
    return {
        TarEntry::dir("tavlo/"),
        TarEntry::dir("tavlo/bin/"),
        TarEntry::file("tavlo/bin/tavlo", "#!/bin/sh\necho \"Tavlo " + v + " (Build 1)\"\n", 0755),
        TarEntry::dir("tavlo/share/"),
        TarEntry::dir("tavlo/share/tavlo/"),
        TarEntry::file("tavlo/share/tavlo/version", v + "\n"),
        TarEntry::file("tavlo/share/tavlo/notes.txt", "Release " + v + ": " + QByteArray(3000, 'n') + "\n"),
        TarEntry::link("tavlo/share/tavlo/release", "version"),
        TarEntry::link("tavlo/share/tavlo/program", "../../bin/tavlo"),
    };
}

Release announce(const QString& version, const QByteArray& tarball, const TestKey& key, const QString& url)
{
    Release release;
    release.version = version;
    release.build = 1;
    release.file = QStringLiteral("Tavlo-") + version + QStringLiteral(".tar.gz");
    release.sha256 = QString::fromLatin1(QCryptographicHash::hash(tarball, QCryptographicHash::Sha256).toHex());
    release.url = url;
    release.signature = QString::fromLatin1(key.sign(tarball).toBase64());
    release.notes = QStringLiteral("Faster start-up.");
    return release;
}
