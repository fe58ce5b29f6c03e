#include "CommandLineCleanup.h"

#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "cleanup/CleanupSettings.h"
#include "llm/Keychain.h"
#include "platform/Platform.h"
#include "platform/linux/NoSystemLanguageModel.h"
#include "platform/linux/SecretServiceStore.h"
#include "storage/Store.h"

#include <QFile>

#include <cstdio>

namespace {

void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

}  // namespace

CommandLineCleanup::CommandLineCleanup()
    : m_settings(std::make_unique<SettingsStore>(Paths::settingsFile())),
      m_credentials(std::make_unique<SecretServiceStore>()),
      m_languageModel(std::make_unique<NoSystemLanguageModel>())
{
    SettingsStore::installShared(m_settings.get());
    Platform platform;
    platform.credentials = m_credentials.get();
    platform.languageModel = m_languageModel.get();
    Platform::install(platform);
    // A command may wait for the keyring (it has no window to keep alive); read the keys once, so
    // that the clean-up finds them.
    Keychain::getAll();
}

CommandLineCleanup::~CommandLineCleanup()
{
    Keychain::finishReads();  // a background read may still use the store
    Platform::install(Platform{});
    SettingsStore::installShared(nullptr);
}

AppContext CommandLineCleanup::target(const QString& app, const QString& title, const QString& url)
{
    AppContext context = AppContext::defaultContext();
    if (!app.isEmpty()) {
        context.bundleID = app;
        context.appName = app;
    }
    if (!title.isEmpty())
        context.windowTitle = title;
    if (!url.isEmpty())
        context.url = url;
    context.category = AppCategoryMap::category(context);
    return context;
}

Personalizer CommandLineCleanup::userPersonalizer(const QString& command)
{
    // Only reading: a user who never ran Tavlo has no dictionary, not a new database.
    const Store::Location user = Store::Location::user();
    if (!QFile::exists(user.databasePath))
        return Personalizer();
    try {
        Store store(user);
        return Personalizer::from(store.dictionary(), store.snippets());
    } catch (const DatabaseError& e) {
        printError(command + QStringLiteral(": could not read your dictionary and snippets (") + e.message()
                   + QStringLiteral("); cleaning without them"));
        return Personalizer();
    }
}

void CommandLineCleanup::noteUnreadableKeys(const QString& command) const
{
    // Only the cloud services need a key; a local server answers without one.
    const CleanupSettings& settings = CleanupSettings::shared();
    const bool needsKey = settings.mode() != CleanupMode::off
        && (settings.mode() == CleanupMode::cloud || settings.cloudFallback());
    if (!needsKey || SecretServiceStore::isRunning())
        return;
    printError(command + QStringLiteral(": no Secret Service is running (a keyring such as GNOME Keyring or KWallet), "
                                        "so your API keys cannot be read; where a model needs one, clean-up falls back to the rules."));
}
