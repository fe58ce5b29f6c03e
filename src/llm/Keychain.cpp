#include "llm/Keychain.h"

#include "base/Task.h"
#include "platform/CredentialStore.h"
#include "platform/Platform.h"

#include <QHash>
#include <QThreadPool>

#include <memory>

namespace {

QString noStoreMessage(bool saving)
{
    return saving ? QStringLiteral("No secure credential store is available, so the key was not saved.")
                  : QStringLiteral("No secure credential store is available, so the key was not removed.");
}

std::optional<QString> read(CredentialStore& store, const QString& account)
{
    std::optional<QString> value = store.get(QString::fromLatin1(Keychain::service), account);
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

Keychain::Keys readAll(CredentialStore& store)
{
    return {read(store, QString::fromLatin1(Keychain::claudeAccount)),
            read(store, QString::fromLatin1(Keychain::openAIAccount)),
            read(store, QString::fromLatin1(Keychain::localAccount))};
}

std::optional<QString>* keyOf(Keychain::Keys& keys, const QString& account)
{
    if (account == QLatin1String(Keychain::claudeAccount))
        return &keys.claude;
    if (account == QLatin1String(Keychain::openAIAccount))
        return &keys.openAI;
    if (account == QLatin1String(Keychain::localAccount))
        return &keys.local;
    return nullptr;
}

// What the last read of a store found. Nobody waits for a read: it only updates this.
struct Known {
    CredentialStore* store = nullptr;
    Keychain::Keys keys;
};
Known g_known;

// The background read in flight, with the keys saved while it ran (it may have seen the old ones).
struct Reading {
    CredentialStore* store = nullptr;
    QHash<QString, std::optional<QString>> savedMeanwhile;
};
std::shared_ptr<Reading> g_reading;

// Reads run on a pool of their own, so that finishReads() waits for them and nothing else.
QThreadPool& readers()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // never destroyed: a read blocked on the keyring must not hold up exit
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

Task<> runReading(std::shared_ptr<Reading> reading)
{
    CredentialStore* store = reading->store;
    auto work = [store] { return readAll(*store); };
    Keychain::Keys keys = co_await inPool(readers(), std::move(work));
    for (auto saved = reading->savedMeanwhile.cbegin(); saved != reading->savedMeanwhile.cend(); ++saved)
        *keyOf(keys, saved.key()) = saved.value();
    if (g_reading == reading)
        g_reading.reset();
    // A store replaced meanwhile (tests) keeps what was learned about it.
    if (Platform::current().credentials == store)
        g_known = {store, keys};
}

void remember(CredentialStore* store, const QString& account, const std::optional<QString>& value)
{
    if (g_reading && g_reading->store == store)
        g_reading->savedMeanwhile.insert(account, value);
    if (g_known.store != store)
        g_known = {store, {}};
    if (std::optional<QString>* key = keyOf(g_known.keys, account))
        *key = value;
}

}  // namespace

std::optional<QString> Keychain::get(const QString& account)
{
    CredentialStore* store = Platform::current().credentials;
    return store ? read(*store, account) : std::nullopt;
}

Keychain::Keys Keychain::getAll()
{
    CredentialStore* store = Platform::current().credentials;
    if (!store)
        return {};
    Keys keys = readAll(*store);
    g_known = {store, keys};
    return keys;
}

Keychain::Keys Keychain::known()
{
    CredentialStore* store = Platform::current().credentials;
    if (!store)
        return {};
    if (!store->mayWait())
        return readAll(*store);
    refresh();
    return g_known.store == store ? g_known.keys : Keys{};
}

void Keychain::refresh()
{
    CredentialStore* store = Platform::current().credentials;
    if (!store || (g_reading && g_reading->store == store))
        return;
    g_reading = std::make_shared<Reading>();
    g_reading->store = store;
    runReading(g_reading);  // runs on by itself; the result lands in g_known
}

void Keychain::finishReads()
{
    readers().waitForDone();
}

void Keychain::forget()
{
    g_reading.reset();
    g_known = {};
}

bool Keychain::set(const std::optional<QString>& value, const QString& account, QString* error)
{
    CredentialStore* store = Platform::current().credentials;
    const bool saving = value && !value->isEmpty();
    if (!store) {
        if (error)
            *error = noStoreMessage(saving);
        return false;
    }
    QString failure;
    const bool ok = saving ? store->set(QString::fromLatin1(service), account, *value, &failure)
                           : store->remove(QString::fromLatin1(service), account, &failure);
    if (ok)
        remember(store, account, saving ? value : std::nullopt);
    else if (error)
        *error = failure.isEmpty() ? noStoreMessage(saving) : failure;
    return ok;
}
