#pragma once

#include <QString>

#include <optional>

// Secrets (API keys) in the user's secure store, as generic passwords under a service name and
// an account. Values never pass through logs or settings. Calls block until the store answers,
// which may take as long as the user takes to unlock a locked store; get() may therefore be called
// on a worker thread (one call at a time), set() and remove() on the main thread.
class CredentialStore {
public:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;
    virtual ~CredentialStore() = default;

    // The stored secret, or nothing when absent or when the store cannot be reached.
    virtual std::optional<QString> get(const QString& service, const QString& account) = 0;
    // Stores (replaces) a secret. Returns false with a sentence in `error` when it could not.
    virtual bool set(const QString& service, const QString& account, const QString& secret, QString* error) = 0;
    // Removes a secret; removing an absent one succeeds.
    virtual bool remove(const QString& service, const QString& account, QString* error) = 0;
    // Whether a call may wait for something outside this process (a service, the user). A store
    // that never does is read in place rather than in the background.
    virtual bool mayWait() const { return true; }
};
