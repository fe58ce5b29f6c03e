#include "ui/SettingsModel.h"

#include "app/AppInfo.h"
#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "app/UpdateControl.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "speech/SpeechEngine.h"
#include "speech/SpeechLanguages.h"
#include "speech/SpeechModel.h"
#include "speech/SpeechModelShape.h"
#include "storage/ExportFile.h"
#include "storage/Store.h"
#include "sync/SyncEngine.h"
#include "ui/OnboardingView.h"
#include "ui/RelativeDate.h"
#include "ui/OnboardingWindow.h"

#include <QDir>
#include <QSet>

#include <exception>

namespace {

const QString kAuto = QStringLiteral("auto");

const char* settingKey(SettingsModel::Switch row)
{
    using Switch = SettingsModel::Switch;
    switch (row) {
    case Switch::keepAudio: return "privacy.keepAudio";
    case Switch::syncEnabled: return "sync.enabled";
    case Switch::syncHistory: return "sync.history";
    case Switch::autoCheck: return "updates.autoCheck";
    case Switch::autoInstall: return "updates.autoInstall";
    case Switch::readKeyboards: return Permissions::kReadKeyboardsKey;
    default: return nullptr;  // owned by AppSettings
    }
}

// Stored-Bool rows whose value is on while nothing (or something else) is stored.
bool onWhenAbsent(SettingsModel::Switch row)
{
    using Switch = SettingsModel::Switch;
    return row == Switch::keepAudio || row == Switch::syncEnabled || row == Switch::autoCheck
        || row == Switch::autoInstall;
}

}  // namespace

SettingsModel::Services SettingsModel::Services::system()
{
    Services services;
    services.inputDevices = [] { return AudioDevices::inputDevices(); };
    services.pruneHistory = [] { Store::shared().prune(); };
    services.deleteAllHistory = [] { Store::shared().deleteAllHistory(); };
    services.exportDocument = [] { return Store::shared().exportJSON(AppInfo::version()); };
    services.showSetupGuide = [] { OnboardingWindow::shared().show(); };
    services.sync = SyncEngine::installed();
    return services;
}

SettingsModel::SettingsModel(AppSettings& settings, SpeechEngine& engine, Permissions& permissions,
                             UpdateControl* updates, Services services, QObject* parent)
    : QObject(parent), m_settings(settings), m_engine(engine), m_permissions(permissions), m_updates(updates),
      m_services(std::move(services))
{
    connect(&m_settings, &AppSettings::changed, this, &SettingsModel::changed);
    connect(&SettingsStore::shared(), &SettingsStore::changed, this, &SettingsModel::changed);
    connect(&m_engine, &SpeechEngine::statusChanged, this, &SettingsModel::changed);
    connect(&m_engine, &SpeechEngine::loadedModelIDChanged, this, &SettingsModel::changed);
    connect(&m_permissions, &Permissions::changed, this, &SettingsModel::changed);
    if (m_updates)
        connect(m_updates, &UpdateControl::changed, this, &SettingsModel::changed);
    if (m_services.sync) {
        connect(m_services.sync, &SyncEngine::statusChanged, this, &SettingsModel::changed);
        connect(m_services.sync, &SyncEngine::devicesChanged, this, &SettingsModel::changed);
    }
}

SettingsModel::~SettingsModel() = default;

SettingsStore& SettingsModel::store() const
{
    return SettingsStore::shared();
}

void SettingsModel::appeared()
{
    m_microphones = m_services.inputDevices ? m_services.inputDevices() : QList<AudioDevices::Device>();
    m_permissions.refresh();
    emit changed();
}

// ---- Switches ----

QList<SettingsModel::Switch> SettingsModel::switches()
{
    return {Switch::duckAudio,   Switch::keepAudio,   Switch::launchAtLogin, Switch::showFlowBar, Switch::playSounds,
            Switch::syncEnabled, Switch::syncHistory, Switch::autoCheck,     Switch::autoInstall,
            Switch::readKeyboards, Switch::showLiveWords};
}

QString SettingsModel::label(Switch row)
{
    switch (row) {
    case Switch::duckAudio: return QStringLiteral("Lower other audio while dictating");
    case Switch::keepAudio: return QStringLiteral("Keep audio for 7 days so I can retry dictations");
    case Switch::launchAtLogin: return QStringLiteral("Launch Tavlo at login");
    case Switch::showFlowBar: return QStringLiteral("Always show the Flow Bar");
    case Switch::playSounds: return QStringLiteral("Play start and stop sounds");
    case Switch::syncEnabled: return QStringLiteral("Sync with my other computers through your sync folder");
    case Switch::syncHistory: return QStringLiteral("Include dictation history");
    case Switch::autoCheck: return QStringLiteral("Check for updates automatically");
    case Switch::autoInstall: return QStringLiteral("Install updates automatically");
    case Switch::readKeyboards: return QStringLiteral("Read my keyboards directly (to hold a modifier key alone)");
    case Switch::showLiveWords: return QStringLiteral("Show words as I speak");
    }
    return {};
}

bool SettingsModel::isOn(Switch row) const
{
    switch (row) {
    case Switch::duckAudio: return m_settings.duckAudio();
    case Switch::launchAtLogin: return m_settings.launchAtLogin();
    case Switch::showFlowBar: return m_settings.showFlowBar();
    case Switch::playSounds: return m_settings.playSounds();
    case Switch::showLiveWords: return m_settings.showLiveWords();
    default: break;
    }
    const QString key = QString::fromLatin1(settingKey(row));
    if (store().isBool(key))
        return store().boolean(key);
    return onWhenAbsent(row);
}

void SettingsModel::setOn(Switch row, bool on)
{
    if (!isEnabled(row))
        return;
    switch (row) {
    case Switch::duckAudio: m_settings.setDuckAudio(on); return;
    case Switch::launchAtLogin: m_settings.setLaunchAtLogin(on); return;
    case Switch::showFlowBar: m_settings.setShowFlowBar(on); return;
    case Switch::playSounds: m_settings.setPlaySounds(on); return;
    case Switch::showLiveWords: m_settings.setShowLiveWords(on); return;
    default: break;
    }
    store().set(QString::fromLatin1(settingKey(row)), on);
    if (row == Switch::syncEnabled) {
        if (on)
            m_services.sync->start();
        else
            m_services.sync->stop();
    } else if (row == Switch::syncHistory) {
        syncNow();
    }
}

bool SettingsModel::isEnabled(Switch row) const
{
    switch (row) {
    case Switch::syncEnabled: return hasSync();
    case Switch::syncHistory: return hasSync() && isOn(Switch::syncEnabled);
    case Switch::autoCheck: return hasUpdater();
    case Switch::autoInstall: return hasUpdater() && isOn(Switch::autoCheck);
    default: return true;
    }
}

// ---- Shortcuts ----

QList<SettingsModel::Option> SettingsModel::commandNoSelectionOptions()
{
    QList<Option> options;
    for (CommandNoSelection choice : CommandNoSelections::all())
        options.append({CommandNoSelections::rawValue(choice), CommandNoSelections::label(choice)});
    return options;
}

QString SettingsModel::commandNoSelection() const
{
    return CommandNoSelections::rawValue(CommandNoSelections::current(store()));
}

void SettingsModel::setCommandNoSelection(const QString& rawValue)
{
    if (const auto choice = CommandNoSelections::fromRawValue(rawValue))
        CommandNoSelections::setCurrent(*choice, store());
}

// ---- Speech ----

QList<SettingsModel::Option> SettingsModel::languageOptions()
{
    QList<Option> options{{kAuto, SpeechLanguages::name(kAuto)}};
    for (const SpeechLanguages::Language& language : SpeechLanguages::all())
        options.append({language.code, language.name});
    return options;
}

QString SettingsModel::language() const
{
    return m_settings.language();
}

void SettingsModel::setLanguage(const QString& code)
{
    m_settings.setLanguage(code);
}

QString SettingsModel::myLanguagesText() const
{
    QStringList names;
    for (const QString& code : m_settings.myLanguages())
        names.append(SpeechLanguages::name(code));
    return names.join(QStringLiteral(", "));
}

QList<SettingsModel::LanguageChoice> SettingsModel::languageChoices(const QString& query) const
{
    const QStringList mine = m_settings.myLanguages();
    QList<LanguageChoice> choices;
    for (const SpeechLanguages::Language& language : SpeechLanguages::all()) {
        if (query.isEmpty() || language.name.contains(query, Qt::CaseInsensitive))
            choices.append({language.code, language.name, mine.contains(language.code)});
    }
    return choices;
}

bool SettingsModel::setLanguageOn(const QString& code, bool on)
{
    // Always edits the settings' current list, never a copy taken earlier.
    QStringList mine = m_settings.myLanguages();
    if (on) {
        if (mine.contains(code))
            return true;
        mine.append(code);
    } else {
        if (!mine.contains(code))
            return true;
        // Distinct codes: a list holding one language twice still has only one language.
        const QSet<QString> distinct(mine.cbegin(), mine.cend());
        if (distinct.size() < 2)
            return false;
        mine.removeAll(code);
    }
    m_settings.setMyLanguages(mine);
    return true;
}

QList<SettingsModel::Option> SettingsModel::modelOptions() const
{
    QList<Option> options;
    for (const SpeechModel& model : SpeechModel::offeredFor(m_settings.myLanguages(), speechModelID()))
        options.append({model.id, model.pickerLabel()});
    return options;
}

QList<SettingsModel::Option> SettingsModel::modelChoices() const
{
    QList<Option> options;
    for (const SpeechModel& model : SpeechModel::offeredFor(m_settings.myLanguages(), speechModelID()))
        options.append({model.id, SpeechModelShape::choiceLabel(model, SettingsStore::shared())});
    return options;
}

QString SettingsModel::speechModelID() const
{
    return m_settings.speechModelID();
}

void SettingsModel::setSpeechModel(const QString& modelID)
{
    m_settings.setSpeechModelID(modelID);
    m_engine.prepare(modelID);
}

std::optional<QString> SettingsModel::liveWordsNote() const
{
    if (m_settings.liveWordsFitThisComputer())
        return std::nullopt;
    const std::optional<double> seconds = m_settings.liveWordsPassSeconds();
    if (!seconds)
        return QStringLiteral("Off until Tavlo has measured this computer's speed.");
    const QString took = QStringLiteral("This computer needs about %1 s to recognise 10 s of speech with this model")
                             .arg(*seconds, 0, 'f', 1);
    if (m_settings.showLiveWords())
        return took + QStringLiteral(", so the words may lag behind you.");
    return took + QStringLiteral(" (live words need half a second), so this is off unless you turn it on.");
}

QString SettingsModel::modelCaption() const
{
    return SpeechModel::find(speechModelID()).detail + QStringLiteral(" Runs entirely on this computer.");
}

QString SettingsModel::modelStatus() const
{
    const SpeechEngine::Status status = m_engine.status();
    if (status.kind() == SpeechEngine::Status::Kind::NotLoaded && !m_engine.loadedModelID()
        && m_engine.isDownloaded(speechModelID()))
        return QStringLiteral("Downloaded");
    return status.label();
}

std::optional<double> SettingsModel::downloadFraction() const
{
    const SpeechEngine::Status status = m_engine.status();
    if (status.kind() != SpeechEngine::Status::Kind::Downloading)
        return std::nullopt;
    return status.fraction();
}

bool SettingsModel::canRetryModel() const
{
    return m_engine.status().kind() == SpeechEngine::Status::Kind::Failed;
}

void SettingsModel::retryModel()
{
    m_engine.prepare(speechModelID());
}

// ---- Microphone ----

QList<SettingsModel::Option> SettingsModel::microphoneOptions() const
{
    QList<Option> options{{QString(), QStringLiteral("System default")}};
    bool chosenPresent = false;
    const QString chosen = microphoneValue();
    for (const AudioDevices::Device& device : m_microphones) {
        options.append({device.uid, device.name});
        chosenPresent = chosenPresent || device.uid == chosen;
    }
    // An unplugged microphone stays chosen (it is used again when it comes back); the recorder
    // takes the default meanwhile, and the picker says so instead of showing a wrong choice.
    if (!chosen.isEmpty() && !chosenPresent)
        options.append({chosen, QStringLiteral("Disconnected microphone (using the system default)")});
    return options;
}

QString SettingsModel::microphoneValue() const
{
    return m_settings.microphoneUID().value_or(QString());
}

void SettingsModel::setMicrophone(const QString& uid)
{
    m_settings.setMicrophoneUID(uid.isEmpty() ? std::nullopt : std::optional<QString>(uid));
}

// ---- Permissions ----

bool SettingsModel::microphoneAllowed() const
{
    return m_permissions.microphone();
}

bool SettingsModel::accessibilityAllowed() const
{
    return m_permissions.accessibility();
}

std::optional<QString> SettingsModel::accessibilityNote() const
{
    if (const std::optional<Permissions::WaylandAccess>& wayland = m_permissions.wayland())
        return Permissions::waylandAccessibilityText(*wayland);
    return std::nullopt;
}

void SettingsModel::requestMicrophone()
{
    m_permissions.requestMicrophone();
}

void SettingsModel::requestAccessibility()
{
    m_permissions.requestAccessibility();
}

void SettingsModel::showSetupGuide()
{
    if (m_services.showSetupGuide)
        m_services.showSetupGuide();
}

// ---- Sync ----

QString SettingsModel::syncStatus() const
{
    if (!hasSync())
        return QStringLiteral("Sync isn't available in this version of Tavlo yet.");
    const SyncEngine::Status status = m_services.sync->status();
    switch (status.state) {
    case SyncEngine::State::unavailable: return status.message;
    case SyncEngine::State::idle: {
        const QString when = status.lastSync ? QStringLiteral("Last synced ") + RelativeDate::named(*status.lastSync, Env::clock().now())
                                             : QStringLiteral("Waiting");
        // Files the last sync skipped, and why.
        return status.message.isEmpty() ? when : when + u'\n' + status.message;
    }
    case SyncEngine::State::failed: return QStringLiteral("Problem: ") + status.message;
    case SyncEngine::State::off: return QStringLiteral("Off");
    case SyncEngine::State::syncing: return QStringLiteral("Syncing…");
    }
    return {};
}

bool SettingsModel::canSyncNow() const
{
    return hasSync() && isOn(Switch::syncEnabled) && !m_services.sync->isSyncing();
}

void SettingsModel::syncNow()
{
    if (canSyncNow())
        m_services.sync->syncNow();
}

QString SettingsModel::syncFolder() const
{
    return store().string(QStringLiteral("sync.folder"));
}

void SettingsModel::setSyncFolder(const QString& path)
{
    if (path.isEmpty() || path == syncFolder())
        return;
    store().set(QStringLiteral("sync.folder"), QDir::cleanPath(path));
    if (hasSync() && isOn(Switch::syncEnabled))
        m_services.sync->start();
}

QList<SettingsModel::DeviceRow> SettingsModel::syncDevices() const
{
    QList<DeviceRow> rows;
    if (!hasSync())
        return rows;
    const QString own = store().string(QStringLiteral("sync.deviceID"));
    const double now = Env::clock().now();
    for (const SyncDeviceInfo& device : m_services.sync->devices()) {
        rows.append({device.name + (device.id == own ? QStringLiteral(" (this computer)") : QString()),
                     QStringLiteral("v") + device.appVersion + QStringLiteral(" · ")
                         + RelativeDate::named(device.writtenAt, now)});
    }
    return rows;
}

// ---- Privacy ----

QList<SettingsModel::Option> SettingsModel::retentionOptions()
{
    using namespace HistoryRetentionSetting;
    return {{rawValue(HistoryRetention::Forever), QStringLiteral("Forever")},
            {rawValue(HistoryRetention::Days30), QStringLiteral("30 days")},
            {rawValue(HistoryRetention::Days7), QStringLiteral("7 days")},
            {rawValue(HistoryRetention::Never), QStringLiteral("Don't save history")}};
}

QString SettingsModel::retention() const
{
    return HistoryRetentionSetting::rawValue(HistoryRetentionSetting::current());
}

void SettingsModel::setRetention(const QString& rawValue)
{
    HistoryRetentionSetting::set(HistoryRetentionSetting::fromRawValue(rawValue));
    if (m_services.pruneHistory)
        m_services.pruneHistory();
}

void SettingsModel::deleteAllHistory()
{
    if (m_services.deleteAllHistory)
        m_services.deleteAllHistory();
}

QString SettingsModel::suggestedExportPath(double now)
{
    return QDir(Paths::downloadsDir()).filePath(ExportFile::suggestedName(now));
}

bool SettingsModel::exportTo(const QString& path, QString* error)
{
    QByteArray document;
    try {
        document = m_services.exportDocument();
    } catch (const std::exception& failure) {
        if (error)
            *error = QStringLiteral("Your data could not be read: %1").arg(QString::fromUtf8(failure.what()));
        return false;
    }
    return ExportFile::write(path, document, error);
}

// ---- Version & updates ----

QString SettingsModel::versionText()
{
    return AppInfo::fullVersion();
}

std::optional<QString> SettingsModel::availableUpdateTitle() const
{
    if (!m_updates)
        return std::nullopt;
    if (const std::optional<QString> version = m_updates->availableVersion())
        return QStringLiteral("Update available: v") + *version;
    return std::nullopt;
}

QString SettingsModel::updatesStatus() const
{
    if (!m_updates)
        return QStringLiteral("Updates aren't available in this version of Tavlo yet.");
    // The updater's own word wins: why it failed, what a verified update waits for, or that
    // updates come from the package manager.
    const QString note = m_updates->statusNote();
    switch (m_updates->phase()) {
    case UpdateControl::Phase::checking: return QStringLiteral("Checking…");
    case UpdateControl::Phase::downloading: return note.isEmpty() ? QStringLiteral("Downloading…") : note;
    case UpdateControl::Phase::verifying: return note.isEmpty() ? QStringLiteral("Checking the download…") : note;
    case UpdateControl::Phase::installing:
        return note.isEmpty() ? QStringLiteral("Installing — Tavlo will reopen in a moment") : note;
    case UpdateControl::Phase::failed: return note.isEmpty() ? QStringLiteral("The last check or update failed.") : note;
    case UpdateControl::Phase::idle: break;
    }
    if (!note.isEmpty())
        return note;
    return m_updates->availableVersion() ? QString() : QStringLiteral("Up to date");
}

bool SettingsModel::canCheckForUpdates() const
{
    return m_updates && !UpdateControl::isBusy(m_updates->phase());
}

void SettingsModel::checkForUpdates()
{
    if (canCheckForUpdates())
        m_updates->checkInteractively();
}

bool SettingsModel::canInstallUpdate() const
{
    return m_updates && m_updates->availableVersion() && !UpdateControl::isBusy(m_updates->phase());
}

void SettingsModel::installUpdate()
{
    if (canInstallUpdate())
        m_updates->install();
}

QString SettingsModel::updatesFooter()
{
    return QStringLiteral("Updates come from the maker's web site. Every download is checked against its published "
                          "checksum and the maker's signature before it is installed.");
}
