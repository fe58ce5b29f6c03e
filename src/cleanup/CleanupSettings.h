#pragma once

#include "cleanup/CleanupMode.h"
#include "llm/LLMProvider.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

class SettingsStore;

// The user's choices for model-based clean-up, and the providers built from them.
//
// Every field is read from the settings store when the object is made and written through on every
// change under its "cleanup." key; a missing or unreadable value reads as the default, silently.
// API keys are not settings: the provider builders take them from Keychain::known() at every call,
// which never waits for a locked keyring, so a key saved here applies to the next use and one
// changed in the keyring by another program to a later one.
//
// The local server address is used trimmed of spaces and tabs everywhere (localServerURL()).
//
// Main thread only.
class CleanupSettings : public QObject {
    Q_OBJECT
public:
    // The process-wide instance over SettingsStore::shared(), made on first use (and made again
    // when another shared store has been installed since, as tests do).
    static CleanupSettings& shared();

    explicit CleanupSettings(SettingsStore& store);

    CleanupMode mode() const { return m_mode; }
    void setMode(CleanupMode mode);
    // The address as the user typed it.
    QString localURL() const { return m_localURL; }
    void setLocalURL(const QString& url);
    QString localModel() const { return m_localModel; }
    void setLocalModel(const QString& model);
    CloudProvider cloudProvider() const { return m_cloudProvider; }
    void setCloudProvider(CloudProvider provider);
    QString claudeModel() const { return m_claudeModel; }
    void setClaudeModel(const QString& model);
    QString openAIModel() const { return m_openAIModel; }
    void setOpenAIModel(const QString& model);
    bool cloudFallback() const { return m_cloudFallback; }
    void setCloudFallback(bool on);

    // The local server's address trimmed of spaces and tabs, when it is a usable http or https
    // address; nothing otherwise (also when empty).
    std::optional<QUrl> localServerURL() const;

    // Re-reads the settings that travel between computers (mode, cloud provider and models, cloud
    // fall-back) after sync wrote the store. The local address and model belong to this computer
    // and are kept. An invalid stored value keeps the current one, except the fall-back, which
    // takes the stored Bool (off when absent).
    void reloadFromDefaults();

    // The cloud provider for the chosen service, when its key is stored (and, for OpenAI, a
    // model is chosen); nothing otherwise.
    ProviderPtr cloudProviderInstance() const;
    // The local server's provider, when its address and model are set; with the "local.apiKey"
    // key when one is stored.
    ProviderPtr localProviderInstance() const;

    // The Anthropic models offered in the model picker: (id, label), in order.
    static QList<QPair<QString, QString>> claudeModels();
    static QUrl openAIBaseURL();  // https://api.openai.com/v1

    // A warning for the settings when a key would travel unencrypted to another computer: an
    // http (not https) address whose host is not this computer. Sending is allowed: it is the
    // user's choice.
    static std::optional<QString> insecureKeyWarning(const QString& url, bool hasKey);
    std::optional<QString> localKeyWarning() const;

signals:
    // Any field changed.
    void changed();
    // The local address changed: the clean-up engine forgets the server's health.
    void localURLChanged();

private:
    void write(const QString& key, const QVariant& value);

    SettingsStore* m_store;
    bool m_storeGone = false;
    CleanupMode m_mode = CleanupMode::automatic;
    QString m_localURL;
    QString m_localModel;
    CloudProvider m_cloudProvider = CloudProvider::claude;
    QString m_claudeModel;
    QString m_openAIModel;
    bool m_cloudFallback = false;
};
