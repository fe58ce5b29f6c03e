#pragma once

// Small fakes that need no more than a few fields each.

#include "platform/CredentialStore.h"
#include "platform/LoginItem.h"
#include "platform/Sounds.h"
#include "platform/SyncFolder.h"
#include "platform/SystemLanguageModel.h"

#include <QHash>
#include <QStringList>

class FakeCredentialStore final : public CredentialStore {
public:
    std::optional<QString> get(const QString& service, const QString& account) override;
    bool set(const QString& service, const QString& account, const QString& secret, QString* error) override;
    bool remove(const QString& service, const QString& account, QString* error) override;
    bool mayWait() const override { return false; }

    QHash<QString, QString> secrets;  // "service/account" → secret
    QString failure;                  // non-empty: set and remove fail with this error
    bool reachable = true;            // false: get answers nothing
};

class FakeLoginItem final : public LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    bool setEnabled(bool value, QString* error) override;

    bool enabled = false;
    QString failure;
};

class FakeSounds final : public Sounds {
public:
    void play(const QString& name) override { played.append(name); }
    void beep() override { played.append(QStringLiteral("beep")); }
    QStringList played;
};

class FakeSyncFolder final : public SyncFolder {
public:
    std::optional<QString> root() const override { return folder; }
    bool requestDownload(const QString& path) override
    {
        downloadRequests.append(path);
        return true;
    }
    QString computerName() const override { return name; }

    std::optional<QString> folder;
    QString name = QStringLiteral("Test Computer");
    QStringList downloadRequests;
};

// A system language model whose availability and answers the test sets. Answers can be delayed
// on the installed scheduler to exercise time-outs.
class FakeSystemLanguageModel final : public SystemLanguageModel {
public:
    bool isAvailable(QString* reason) const override;
    Task<Reply> respond(QString instructions, QString prompt, double temperature, int maxTokens) override;

    bool available = false;
    QString unavailableReason = QStringLiteral("No on-device language model is available on this computer.");
    Reply reply{true, QString(), QString()};
    double delaySeconds = 0;
    struct Call {
        QString instructions;
        QString prompt;
    };
    QList<Call> calls;
};
