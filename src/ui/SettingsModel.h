#pragma once

#include "audio/AudioDevices.h"
#include "dictation/CommandMode.h"
#include "storage/HistoryRetention.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class AppSettings;
class Permissions;
class SettingsStore;
class SpeechEngine;
class SyncEngine;
class UpdateControl;

// What the Settings page shows and does, without the widgets: every row's value, its options and
// the operation its control calls. The shortcut rows are bound to AppSettings by the recorder
// controls themselves, and the clean-up section has a model of its own (CleanupSettingsSection).
//
// Nothing is copied into the model when the page appears except the list of microphones: every
// value is read from its owner (AppSettings, the settings store, the speech engine, the grants)
// at every look, and `changed` fires whenever any of them changes. So a change that arrives from
// elsewhere while the page shows (sync, the tray's language menu, the flow bar's badge) is on
// screen at once, and the next edit here never writes back an old copy of it.
//
// Sync and self-updates are engines of their own; while the application runs without them their
// rows say they are unavailable and their controls are disabled rather than pretend.
//
// Main thread only.
class SettingsModel : public QObject {
    Q_OBJECT
public:
    // The effects that reach beyond the settings, replaceable in tests.
    struct Services {
        std::function<QList<AudioDevices::Device>()> inputDevices;
        std::function<void()> pruneHistory;
        std::function<void()> deleteAllHistory;
        // The export document; throws when the database cannot be read.
        std::function<QByteArray()> exportDocument;
        std::function<void()> showSetupGuide;
        // The sync engine; null while the application runs without one.
        SyncEngine* sync = nullptr;

        // The real devices, the shared store, the setup guide and the installed sync engine.
        static Services system();
    };

    // On/off rows stored as a setting (or, for launch at login, the login item).
    enum class Switch {
        duckAudio,      // "dictation.duckAudio"
        keepAudio,      // "privacy.keepAudio", on when absent
        launchAtLogin,  // the login item
        showFlowBar,    // "general.showFlowBar"
        playSounds,     // "general.playSounds"
        syncEnabled,    // "sync.enabled", on when absent
        syncHistory,    // "sync.history"
        autoCheck,      // "updates.autoCheck", on when absent
        autoInstall,    // "updates.autoInstall", on when absent
        readKeyboards,  // Permissions::kReadKeyboardsKey; shown in a Wayland session only
        showLiveWords,  // "dictation.showLiveWords"; while not chosen, on where this computer is fast enough
    };
    static QList<Switch> switches();
    static QString label(Switch row);

    // A picker entry: the value it stands for and what it shows.
    struct Option {
        QString value;
        QString title;
        bool operator==(const Option&) const = default;
    };
    // A row of the language sheet.
    struct LanguageChoice {
        QString code;
        QString name;
        bool on = false;
        bool operator==(const LanguageChoice&) const = default;
    };

    // `updates` may be null: the application runs without an updater.
    SettingsModel(AppSettings& settings, SpeechEngine& engine, Permissions& permissions, UpdateControl* updates,
                  Services services, QObject* parent = nullptr);
    ~SettingsModel() override;

    // The page appeared: reads the microphones and asks the grants again.
    void appeared();

    // ---- Switches ----
    bool isOn(Switch row) const;
    void setOn(Switch row, bool on);
    // False while the switch cannot be changed (no sync or update engine; automatic installation
    // while automatic checks are off).
    bool isEnabled(Switch row) const;

    // ---- Shortcuts ----
    static QList<Option> commandNoSelectionOptions();
    QString commandNoSelection() const;  // raw value
    void setCommandNoSelection(const QString& rawValue);

    // ---- Speech ----
    // "Auto-detect" (value "auto") first, then every language by name.
    static QList<Option> languageOptions();
    QString language() const;
    void setLanguage(const QString& code);
    // The user's languages by name, joined with ", ".
    QString myLanguagesText() const;
    // The sheet's rows: every language whose name contains `query` (ignoring case), all of them
    // for an empty query.
    QList<LanguageChoice> languageChoices(const QString& query = {}) const;
    // Adds or removes a language; the last distinct language cannot be removed (false then).
    bool setLanguageOn(const QString& code, bool on);

    // The models offered for the user's languages (and the one in use), by picker label.
    QList<Option> modelOptions() const;
    // The same with each model's predicted time on this computer once its speed is known
    // ("Balanced (Small) — 216 MB, about 2.1 s per dictation on this computer").
    QList<Option> modelChoices() const;
    QString speechModelID() const;
    // Stores the choice and has the engine prepare that model.
    void setSpeechModel(const QString& modelID);
    // Under "Show words as I speak" where this computer is too slow for it with the chosen model
    // (or its speed is not known yet): why it is off, or that the words may lag once turned on.
    std::optional<QString> liveWordsNote() const;
    // The chosen model's detail and where it runs.
    QString modelCaption() const;
    // The engine's status label ("Downloaded" while nothing is loaded and the chosen model is
    // already on disk).
    QString modelStatus() const;
    // The download's fraction while the engine downloads.
    std::optional<double> downloadFraction() const;
    bool canRetryModel() const;
    void retryModel();

    // ---- Microphone ----
    // "System default" (empty value), the inputs read when the page appeared and, when the chosen
    // input is not among them, an entry saying that the default is used meanwhile.
    QList<Option> microphoneOptions() const;
    QString microphoneValue() const;  // empty for the default
    void setMicrophone(const QString& uid);

    // ---- Permissions ----
    bool microphoneAllowed() const;
    bool accessibilityAllowed() const;
    // Under the accessibility row in a Wayland session: what works there and what the user can do.
    std::optional<QString> accessibilityNote() const;
    void requestMicrophone();
    void requestAccessibility();
    void showSetupGuide();

    // ---- Sync ----
    bool hasSync() const { return m_services.sync != nullptr; }
    // The engine's status in words: "Off", "Syncing…", "Waiting", "Last synced 2 minutes ago",
    // "Problem: …", or why sync is unavailable.
    QString syncStatus() const;
    bool canSyncNow() const;
    void syncNow();
    // The chosen sync folder ("sync.folder"), empty while none is chosen.
    QString syncFolder() const;
    // Stores the folder and starts sync over it (when sync is on).
    void setSyncFolder(const QString& path);
    // One row per computer seen in the last sync, by name: "Desk (this computer)" and
    // "v1.2.3 · 5 minutes ago".
    struct DeviceRow {
        QString name;
        QString detail;
        bool operator==(const DeviceRow&) const = default;
    };
    QList<DeviceRow> syncDevices() const;

    // ---- Privacy ----
    static QList<Option> retentionOptions();
    QString retention() const;  // raw value
    // Stores the period and deletes what is now too old at once.
    void setRetention(const QString& rawValue);
    void deleteAllHistory();
    // The save dialog's suggestion: the download folder and "Tavlo Export <date>.json".
    static QString suggestedExportPath(double now);
    // Writes the export to `path` (replacing it; a new file is readable by its owner only).
    // False with a sentence in `error` when the database or the file failed.
    bool exportTo(const QString& path, QString* error = nullptr);

    // ---- Version & updates ----
    static QString versionText();
    bool hasUpdater() const { return m_updates != nullptr; }
    // "Update available: v1.2.3", or nothing when no newer release is known.
    std::optional<QString> availableUpdateTitle() const;
    // What the updates row says: "Checking…", "Up to date", an installation's phase, or that
    // updates are unavailable.
    QString updatesStatus() const;
    bool canCheckForUpdates() const;
    void checkForUpdates();
    bool canInstallUpdate() const;
    void installUpdate();
    static QString updatesFooter();

signals:
    void changed();

private:
    SettingsStore& store() const;

    AppSettings& m_settings;
    SpeechEngine& m_engine;
    Permissions& m_permissions;
    UpdateControl* m_updates;
    Services m_services;
    QList<AudioDevices::Device> m_microphones;
};
