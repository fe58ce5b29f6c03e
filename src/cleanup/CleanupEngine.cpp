#include "cleanup/CleanupEngine.h"

#include "base/Characters.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "cleanup/CleanupPrompt.h"
#include "cleanup/CleanupSettings.h"
#include "cleanup/RuleCleaner.h"
#include "context/StyleSettings.h"
#include "llm/AppleOnDeviceProvider.h"
#include "llm/ClaudeProvider.h"
#include "llm/HttpClient.h"
#include "llm/Keychain.h"
#include "llm/LLMError.h"
#include "llm/OpenAICompatibleProvider.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <memory>

Q_LOGGING_CATEGORY(cleanupLog, "com.halvren.Corvane.cleanup")

namespace {

constexpr double kLocalHealthSeconds = 30;
constexpr double kLocalProbeSeconds = 0.6;

int wordCount(const QString& text)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    return int(text.split(whitespace, Qt::SkipEmptyParts).size());
}

// What may go into the log about a failure: never a server's answer body or other text that
// could echo the user's words or key.
QString loggableDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMError& e) {
        if (e.kind() == LLMError::Kind::http)
            return QStringLiteral("Server error %1").arg(e.status());
        return e.errorDescription();
    } catch (const HttpError& e) {
        return e.errorDescription();
    } catch (const JsonParseError& e) {
        return e.errorDescription();
    } catch (...) {
        return QStringLiteral("<private>");
    }
}

bool containsEveryToken(const QString& text, const QMap<QString, QString>& expansions)
{
    for (auto it = expansions.begin(); it != expansions.end(); ++it) {
        if (!text.contains(it.key()))
            return false;
    }
    return true;
}

}  // namespace

CleanupEngine& CleanupEngine::shared()
{
    static CleanupEngine* engine = new CleanupEngine(nullptr);
    return *engine;
}

CleanupEngine::CleanupEngine(CleanupSettings* settings) : m_settings(settings)
{
    if (m_settings)
        connect(m_settings, &CleanupSettings::localURLChanged, this, &CleanupEngine::clearLocalHealth);
}

CleanupSettings& CleanupEngine::settings() const
{
    return m_settings ? *m_settings : CleanupSettings::shared();
}

void CleanupEngine::clearLocalHealth()
{
    m_localHealthy.reset();
    m_localCheckedURL = QUrl();
}

double CleanupEngine::timeout(const LLMProvider& provider)
{
    if (dynamic_cast<const AppleOnDeviceProvider*>(&provider))
        return 6;
    if (dynamic_cast<const ClaudeProvider*>(&provider))
        return 12;
    return 10;
}

Task<bool> CleanupEngine::isLocalUp()
{
    const std::optional<QUrl> url = settings().localServerURL();
    // The cache belongs to one address: a changed address is measured afresh.
    if (m_localHealthy && url && m_localCheckedURL == *url
        && Env::clock().monotonic() - m_localCheckedAt < kLocalHealthSeconds)
        co_return *m_localHealthy;
    if (!url)
        co_return false;

    const std::optional<QString> key = Keychain::known().local;
    bool healthy = false;
    try {
        Task<QStringList> listing = OpenAICompatibleProvider::listModels(*url, key, kLocalProbeSeconds);
        co_await std::move(listing);
        healthy = true;
    } catch (...) {
        healthy = false;
    }
    m_localHealthy = healthy;
    m_localCheckedAt = Env::clock().monotonic();
    m_localCheckedURL = *url;
    co_return healthy;
}

Task<QList<ProviderPtr>> CleanupEngine::providers()
{
    if (providerSource) {
        Task<QList<ProviderPtr>> scripted = providerSource();
        co_return co_await std::move(scripted);
    }
    CleanupSettings& config = settings();
    const CleanupMode mode = config.mode();
    QList<ProviderPtr> list;
    if (mode == CleanupMode::off)
        co_return list;

    ProviderPtr apple;
    if (AppleOnDeviceProvider::isAvailable())
        apple = std::make_shared<AppleOnDeviceProvider>();

    switch (mode) {
    case CleanupMode::automatic:
        if (ProviderPtr local = config.localProviderInstance()) {
            Task<bool> checking = isLocalUp();
            if (co_await std::move(checking))
                list.append(local);
        }
        if (apple)
            list.append(apple);
        break;
    case CleanupMode::apple:
        if (apple)
            list.append(apple);
        break;
    case CleanupMode::local:
        if (ProviderPtr local = config.localProviderInstance())
            list.append(local);
        if (apple)
            list.append(apple);
        break;
    case CleanupMode::cloud:
        if (ProviderPtr cloud = config.cloudProviderInstance())
            list.append(cloud);
        if (apple)
            list.append(apple);
        break;
    case CleanupMode::off:
        break;
    }
    // The settings object may have been replaced while the health check ran; read it again.
    CleanupSettings& now = settings();
    if (now.cloudFallback() && mode != CleanupMode::cloud) {
        if (ProviderPtr cloud = now.cloudProviderInstance())
            list.append(cloud);
    }
    co_return list;
}

Task<CleanupEngine::Output> CleanupEngine::process(QString raw, AppContext context, Personalizer personal)
{
    const RuleCleaner::VoiceCommandResult commanded = RuleCleaner::applyVoiceCommands(raw);
    const bool pressEnter = commanded.commands.pressEnter;

    const QString dictionaryApplied = personal.applyDictionary(commanded.text);
    const Personalizer::Marked marked = personal.markSnippets(dictionaryApplied);
    if (marked.whole)
        co_return Output{*marked.whole, pressEnter, QStringLiteral("Snippet")};

    const QString cleaned = RuleCleaner::clean(marked.text);
    const StyleTone tone = StyleSettings::tone(context.category);
    const bool developerMode = StyleSettings::developerMode();
    if (cleaned.isEmpty())
        co_return Output{QString(), pressEnter, QStringLiteral("Rules")};

    QString chosen = cleaned;
    QString engine = QStringLiteral("Rules");
    if (wordCount(cleaned) > 2) {
        Task<QList<ProviderPtr>> listing = providers();
        const QList<ProviderPtr> list = co_await std::move(listing);
        const QStringList vocabulary = personal.vocabulary();
        const QString system =
            CleanupPrompt::system(context, tone, vocabulary, !marked.expansions.isEmpty(), developerMode);
        const QString user = CleanupPrompt::userMessage(cleaned);

        for (const ProviderPtr& provider : list) {
            const QString name = provider->displayName();
            const double started = Env::clock().monotonic();
            QString reply;
            try {
                Task<QString> call = provider->complete(system, user, timeout(*provider));
                reply = co_await std::move(call);
            } catch (...) {
                qCWarning(cleanupLog).noquote()
                    << QStringLiteral("%1 failed: %2").arg(name, loggableDescription(std::current_exception()));
                if (name.startsWith(QLatin1String("Local")))
                    m_localHealthy = false;  // the time stays, so the next probe comes when it is due
                continue;
            }

            const std::optional<QString> accepted = CleanupPrompt::validate(reply, cleaned);
            const bool rejected = !accepted || !containsEveryToken(*accepted, marked.expansions)
                || !CleanupPrompt::unheardTerms(*accepted, cleaned, vocabulary).isEmpty();
            if (rejected) {
                qCInfo(cleanupLog).noquote()
                    << QStringLiteral("%1 output rejected (%2 characters)").arg(name).arg(Characters::count(reply));
                continue;
            }
            chosen = *accepted;
            engine = name + QString::asprintf(" · %.1fs", Env::clock().monotonic() - started);
            break;
        }
    }

    QString final = personal.applyDictionary(chosen);
    if (!(context.category == AppCategory::code && developerMode))
        final = RuleCleaner::applyTone(final, tone);
    if (containsEveryToken(final, marked.expansions))
        final = Personalizer::expand(final, marked.expansions);
    else
        final = Personalizer::expand(cleaned, marked.expansions);  // a token was damaged after the model
    co_return Output{final, pressEnter, engine};
}
