#include "cleanup/CleanupSettings.h"

#include "base/SettingsStore.h"
#include "llm/ClaudeProvider.h"
#include "llm/HttpClient.h"
#include "llm/Keychain.h"
#include "llm/OpenAICompatibleProvider.h"

#include <QHostAddress>

#include <memory>

namespace {

const QString kMode = QStringLiteral("cleanup.mode");
const QString kLocalURL = QStringLiteral("cleanup.localURL");
const QString kLocalModel = QStringLiteral("cleanup.localModel");
const QString kCloudProvider = QStringLiteral("cleanup.cloudProvider");
const QString kClaudeModel = QStringLiteral("cleanup.claudeModel");
const QString kOpenAIModel = QStringLiteral("cleanup.openAIModel");
const QString kCloudFallback = QStringLiteral("cleanup.cloudFallback");

const QString kDefaultClaudeModel = QStringLiteral("claude-opus-5-5");

// Spaces and tabs only: that is what a pasted address brings along.
QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

std::optional<QString> storedString(const SettingsStore& store, const QString& key)
{
    if (!store.isString(key))
        return std::nullopt;
    return store.string(key);
}

std::unique_ptr<CleanupSettings>& sharedSlot()
{
    static std::unique_ptr<CleanupSettings> instance;
    return instance;
}

SettingsStore*& sharedStore()
{
    static SettingsStore* store = nullptr;
    return store;
}

}  // namespace

CleanupSettings& CleanupSettings::shared()
{
    SettingsStore* store = &SettingsStore::shared();
    auto& instance = sharedSlot();
    if (!instance || sharedStore() != store || instance->m_storeGone) {
        instance = std::make_unique<CleanupSettings>(*store);
        sharedStore() = store;
    }
    return *instance;
}

CleanupSettings::CleanupSettings(SettingsStore& store) : m_store(&store)
{
    connect(&store, &QObject::destroyed, this, [this] { m_storeGone = true; });
    m_mode = CleanupModes::fromRawValue(store.string(kMode)).value_or(CleanupMode::automatic);
    m_localURL = storedString(store, kLocalURL).value_or(QString());
    m_localModel = storedString(store, kLocalModel).value_or(QString());
    m_cloudProvider = store.string(kCloudProvider) == QLatin1String("openai") ? CloudProvider::openai : CloudProvider::claude;
    m_claudeModel = storedString(store, kClaudeModel).value_or(kDefaultClaudeModel);
    m_openAIModel = storedString(store, kOpenAIModel).value_or(QString());
    m_cloudFallback = store.isBool(kCloudFallback) && store.boolean(kCloudFallback);
}

void CleanupSettings::write(const QString& key, const QVariant& value)
{
    if (!m_storeGone)
        m_store->set(key, value);
    emit changed();
}

void CleanupSettings::setMode(CleanupMode mode)
{
    m_mode = mode;
    write(kMode, CleanupModes::rawValue(mode));
}

void CleanupSettings::setLocalURL(const QString& url)
{
    const bool moved = url != m_localURL;
    m_localURL = url;
    write(kLocalURL, url);
    if (moved)
        emit localURLChanged();
}

void CleanupSettings::setLocalModel(const QString& model)
{
    m_localModel = model;
    write(kLocalModel, model);
}

void CleanupSettings::setCloudProvider(CloudProvider provider)
{
    m_cloudProvider = provider;
    write(kCloudProvider, CloudProviders::rawValue(provider));
}

void CleanupSettings::setClaudeModel(const QString& model)
{
    m_claudeModel = model;
    write(kClaudeModel, model);
}

void CleanupSettings::setOpenAIModel(const QString& model)
{
    m_openAIModel = model;
    write(kOpenAIModel, model);
}

void CleanupSettings::setCloudFallback(bool on)
{
    m_cloudFallback = on;
    write(kCloudFallback, on);
}

std::optional<QUrl> CleanupSettings::localServerURL() const
{
    const QString text = trimSpacesAndTabs(m_localURL);
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!HttpClient::isSupported(url))
        return std::nullopt;
    return url;
}

void CleanupSettings::reloadFromDefaults()
{
    if (m_storeGone)
        return;
    const SettingsStore& store = *m_store;
    if (auto mode = CleanupModes::fromRawValue(store.string(kMode)))
        setMode(*mode);
    if (auto provider = CloudProviders::fromRawValue(store.string(kCloudProvider)))
        setCloudProvider(*provider);
    if (auto model = storedString(store, kClaudeModel))
        setClaudeModel(*model);
    if (auto model = storedString(store, kOpenAIModel))
        setOpenAIModel(*model);
    setCloudFallback(store.isBool(kCloudFallback) && store.boolean(kCloudFallback));
}

ProviderPtr CleanupSettings::cloudProviderInstance() const
{
    if (m_cloudProvider == CloudProvider::openai) {
        const std::optional<QString> key = Keychain::known().openAI;
        if (!key || m_openAIModel.isEmpty())
            return nullptr;
        return std::make_shared<OpenAICompatibleProvider>(QStringLiteral("OpenAI (") + m_openAIModel + u')',
                                                          openAIBaseURL(), m_openAIModel, key);
    }
    const std::optional<QString> key = Keychain::known().claude;
    if (!key)
        return nullptr;
    return std::make_shared<ClaudeProvider>(*key, m_claudeModel);
}

ProviderPtr CleanupSettings::localProviderInstance() const
{
    const std::optional<QUrl> url = localServerURL();
    if (!url || m_localModel.isEmpty())
        return nullptr;
    return std::make_shared<OpenAICompatibleProvider>(QStringLiteral("Local LLM (") + m_localModel + u')', *url,
                                                      m_localModel, Keychain::known().local);
}

QList<QPair<QString, QString>> CleanupSettings::claudeModels()
{
    return {
        {QStringLiteral("claude-opus-5-5"), QStringLiteral("Claude Opus 5.5 — most capable")},
        {QStringLiteral("claude-sonnet-5-5"), QStringLiteral("Claude Sonnet 5.5 — faster")},
        {QStringLiteral("claude-haiku-5-5"), QStringLiteral("Claude Haiku 5.5 — fastest, cheapest")},
    };
}

QUrl CleanupSettings::openAIBaseURL()
{
    return QUrl(QStringLiteral("https://api.openai.com/v1"));
}

std::optional<QString> CleanupSettings::insecureKeyWarning(const QString& url, bool hasKey)
{
    if (!hasKey)
        return std::nullopt;
    const QUrl parsed(trimSpacesAndTabs(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QString host = parsed.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    const QHostAddress address(host);
    if (!address.isNull() && address.isLoopback())
        return std::nullopt;
    return QStringLiteral("This address is not encrypted (http), so your API key travels in the clear to another "
                          "computer. Use https if the server offers it.");
}

std::optional<QString> CleanupSettings::localKeyWarning() const
{
    return insecureKeyWarning(m_localURL, Keychain::get(QString::fromLatin1(Keychain::localAccount)).has_value());
}
