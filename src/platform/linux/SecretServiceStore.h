#pragma once

#include "platform/CredentialStore.h"

// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC …) through libsecret.
//
// Each secret is one item in the default collection, found by the attributes "service" and
// "account"; storing replaces the item with the same attributes in one step, so a failed save
// leaves the old secret in place. Where no Secret Service can be reached (no session bus, or
// nothing provides the service), get() answers nothing and set() fails with a sentence saying so.
// Secrets are never logged and never written anywhere else.
//
// Calls wait for the service; a locked keyring may show the desktop's unlock prompt and wait for
// the user, so get() may run on a worker thread (libsecret's synchronous calls are thread-safe).
class SecretServiceStore final : public CredentialStore {
public:
    std::optional<QString> get(const QString& service, const QString& account) override;
    bool set(const QString& service, const QString& account, const QString& secret, QString* error) override;
    bool remove(const QString& service, const QString& account, QString* error) override;

    // Whether a Secret Service answers on the session bus (starting one the bus can activate).
    // Without one every key reads as absent; callers use this to say why.
    static bool isRunning();
};
