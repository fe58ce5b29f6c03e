#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The user's settings: a typed key-value store under dotted keys ("general.playSounds").
//
// Each value keeps its type (Bool, integer, double, string, list, dictionary, bytes), because
// callers ask whether a stored value is a Bool or a string. Reads fall through from the stored
// value to the registered default to the caller's fallback; a value of the wrong type reads as
// absent, silently. Writes go through at once: the file-backed store rewrites its JSON file
// atomically on every change, and `changed` is emitted synchronously after each set or remove.
//
// A store whose file cannot be parsed moves the file aside (to "settings.json.corrupt-<time>")
// and starts empty, so a broken file never stops the application from starting.
//
// Main thread only.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // A store kept only in memory (tests, headless runs).
    SettingsStore();
    // A store backed by the JSON file at `path` (its folder is created when first written).
    explicit SettingsStore(const QString& path);
    ~SettingsStore() override;

    // The process-wide store. The application installs the file-backed store at start-up; until
    // then (and in tests that install nothing) an in-memory store is used.
    static SettingsStore& shared();
    static void installShared(SettingsStore* store);  // not owned; nullptr restores the default

    // Defaults answer reads for keys that have no stored value. Registering never writes the file.
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;
    // Whether a value is stored (registered defaults do not count).
    bool contains(const QString& key) const;
    bool isBool(const QString& key) const;
    bool isString(const QString& key) const;

    bool boolean(const QString& key, bool fallback = false) const;
    qint64 integer(const QString& key, qint64 fallback = 0) const;
    double real(const QString& key, double fallback = 0) const;
    QString string(const QString& key, const QString& fallback = {}) const;
    QVariantList list(const QString& key, const QVariantList& fallback = {}) const;
    QStringList stringList(const QString& key, const QStringList& fallback = {}) const;
    QVariantMap dictionary(const QString& key, const QVariantMap& fallback = {}) const;
    QByteArray bytes(const QString& key, const QByteArray& fallback = {}) const;

    // Stores `value` (Bool, integer, double, string, list, map or bytes). An invalid value removes.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Stored keys beginning with `prefix`, sorted.
    QStringList keys(const QString& prefix = {}) const;

    // The file this store writes, or empty for an in-memory store.
    QString path() const { return m_path; }
    // The last write error, empty after a successful write.
    QString lastError() const { return m_lastError; }

signals:
    void changed(const QString& key);

private:
    void load();
    void save();

    QString m_path;
    QVariantMap m_values;
    QVariantMap m_defaults;
    QString m_lastError;
};
