#pragma once

#include "dictation/HotkeyAction.h"
#include "ui/SettingsModel.h"

#include <QScrollArea>

#include <functional>
#include <map>

class AppSettings;
class CleanupEngine;
class CleanupSectionView;
class CleanupSettings;
class CleanupSettingsSection;
class HotkeyMonitor;
class Permissions;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class ShortcutRecorderButton;
class SpeechEngine;
class UpdateControl;

// The Settings page: one long grouped form with every preference, in the sections Shortcuts,
// Speech, Clean-up, Microphone, Permissions, Sync, Data & privacy, General and Version & updates.
// A thin view over SettingsModel (and, for clean-up, CleanupSettingsSection): every control shows
// the model's value and calls its operation, and the whole page redraws whenever any setting
// changes, wherever the change came from.
//
// Main thread only.
class SettingsPage : public QScrollArea {
    Q_OBJECT
public:
    struct Dependencies {
        AppSettings* settings = nullptr;
        HotkeyMonitor* monitor = nullptr;
        SpeechEngine* engine = nullptr;
        Permissions* permissions = nullptr;
        UpdateControl* updates = nullptr;  // may stay null: no updater
        CleanupSettings* cleanup = nullptr;
        CleanupEngine* cleanupEngine = nullptr;
        SettingsModel::Services services;

        // The application's shared objects.
        static Dependencies shared(UpdateControl* updates = nullptr);
    };

    explicit SettingsPage(const Dependencies& dependencies, QWidget* parent = nullptr);
    ~SettingsPage() override;

    SettingsModel& model() const { return *m_model; }
    CleanupSettingsSection& cleanupSection() const { return *m_cleanupSection; }
    CleanupSectionView* cleanupView() const { return m_cleanupView; }
    // The section boxes, in order.
    QList<QGroupBox*> sections() const { return m_sections; }
    ShortcutRecorderButton* recorder(HotkeyAction action) const;
    QComboBox* languageBox() const { return m_language; }
    QComboBox* modelBox() const { return m_speechModel; }
    QComboBox* microphoneBox() const { return m_microphone; }
    QComboBox* retentionBox() const { return m_retention; }
    QCheckBox* switchFor(SettingsModel::Switch row) const;
    QLabel* myLanguagesLabel() const { return m_myLanguages; }
    QLabel* liveWordsNoteLabel() const { return m_liveWordsNote; }
    QPushButton* exportButton() const { return m_export; }

    QLabel* syncFolderLabel() const { return m_syncFolder; }
    QLabel* syncStatusLabel() const { return m_syncStatus; }
    QPushButton* syncNowButton() const { return m_syncNow; }
    QPushButton* chooseSyncFolderButton() const { return m_chooseSyncFolder; }
    QWidget* syncDevicesBox() const { return m_syncDevices; }

    // Asks for the sync folder, starting at `current`; empty when the user cancelled. A folder
    // dialog by default.
    std::function<QString(const QString& current)> chooseSyncFolder;
    // Asks where to save the export; empty when the user cancelled. A save dialog by default.
    std::function<QString(const QString& suggestedPath)> chooseExportFile;

    // "Export my data…": asks for the file and writes it.
    void exportData();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QGroupBox* addSection(const QString& title, const QString& footer = {});
    void refresh();
    void chooseSyncFolderNow();
    void showSyncDevices(const QList<SettingsModel::DeviceRow>& rows);

    SettingsModel* m_model;
    CleanupSettingsSection* m_cleanupSection;
    CleanupSectionView* m_cleanupView = nullptr;
    QWidget* m_content = nullptr;
    QList<QGroupBox*> m_sections;
    std::map<HotkeyAction, ShortcutRecorderButton*> m_recorders;
    std::map<SettingsModel::Switch, QCheckBox*> m_switches;
    QComboBox* m_noSelection = nullptr;
    QComboBox* m_language = nullptr;
    QLabel* m_myLanguages = nullptr;
    QComboBox* m_speechModel = nullptr;
    QLabel* m_modelCaption = nullptr;
    QProgressBar* m_download = nullptr;
    QLabel* m_modelStatus = nullptr;
    QPushButton* m_retry = nullptr;
    QComboBox* m_microphone = nullptr;
    QLabel* m_micAllowed = nullptr;
    QPushButton* m_micAllow = nullptr;
    QLabel* m_axAllowed = nullptr;
    QPushButton* m_axAllow = nullptr;
    QLabel* m_axNote = nullptr;
    QLabel* m_liveWordsNote = nullptr;
    QLabel* m_syncFolder = nullptr;
    QPushButton* m_chooseSyncFolder = nullptr;
    QLabel* m_syncStatus = nullptr;
    QPushButton* m_syncNow = nullptr;
    QWidget* m_syncDevices = nullptr;
    QList<SettingsModel::DeviceRow> m_shownDevices;
    QComboBox* m_retention = nullptr;
    QPushButton* m_export = nullptr;
    QLabel* m_updateTitle = nullptr;
    QLabel* m_updateStatus = nullptr;
    QPushButton* m_checkNow = nullptr;
    QPushButton* m_install = nullptr;
};
