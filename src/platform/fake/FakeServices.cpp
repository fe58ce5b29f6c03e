/*
 * Implements the fakes that do more than read a field: a credential store keyed by one joined
 * string, and a login item and language model whose failures and answers are scripted.
 */
#include "platform/fake/FakeServices.h"

namespace {
QString slot(const QString& service, const QString& account)
{
    // Joins service and account with a slash, so the service "a/b" with account "c" and the
    // service "a" with account "b/c" share one key.
    return service + u'/' + account;
}
}  // namespace

std::optional<QString> FakeCredentialStore::get(const QString& service, const QString& account)
{
    // An unreachable store answers nothing even for stored secrets, but reachable has no effect on
    // set() and remove().
    if (!reachable || !secrets.contains(slot(service, account)))
        return std::nullopt;
    return secrets.value(slot(service, account));
}

bool FakeCredentialStore::set(const QString& service, const QString& account, const QString& secret, QString* error)
{
    // A scripted failure stops the write whatever reachable says.
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    secrets.insert(slot(service, account), secret);
    return true;
}

bool FakeCredentialStore::remove(const QString& service, const QString& account, QString* error)
{
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    // Removing an absent key still succeeds.
    secrets.remove(slot(service, account));
    return true;
}

bool FakeLoginItem::setEnabled(bool value, QString* error)
{
    if (!failure.isEmpty()) {
        if (error)
            *error = failure;
        return false;
    }
    enabled = value;
    return true;
}

bool FakeSystemLanguageModel::isAvailable(QString* reason) const
{
    // The reason is written only when the model is unavailable, and is left untouched otherwise.
    if (!available && reason)
        *reason = unavailableReason;
    return available;
}

Task<SystemLanguageModel::Reply> FakeSystemLanguageModel::respond(QString instructions, QString prompt, double, int)
{
    // The call is recorded before any delay, so a test sees it even when the caller stops waiting.
    // The temperature and token limit are ignored.
    calls.append({instructions, prompt});
    if (delaySeconds > 0)
        co_await sleepFor(delaySeconds);
    co_return reply;
}
