#pragma once

#include "dictation/DictationSettings.h"
#include "dictation/HotkeyAction.h"
#include "dictation/Shortcut.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class HotkeyMonitor;
class SettingsStore;

// The general and dictation settings ("general.*", "dictation.*"): every property reads from the
// settings store at creation and writes itself back the moment it changes. A missing or wrongly
// typed stored value reads as its default, silently. Five defaults are registered with the store
// so that anyone reading the store directly sees them too: "general.showInDock" false,
// "general.playSounds" true, "general.showFlowBar" true, "dictation.speechModel" (the catalogue's
// default until setDefaultSpeechModelID picks the one for this computer) and "dictation.language"
// "en".
//
// Shortcuts are stored as one JSON object under "dictation.shortcuts"; storing them also hands
// them to the hotkey monitor, which forgets which actions were held. Launch at login is not a
// stored value: it is whatever the platform's login item says.
//
// Main thread only. One shared instance lives for the whole run.
class AppSettings : public QObject, public DictationSettings {
    Q_OBJECT
public:
    static inline const QString kDefaultSpeechModel = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");

    // Reads `store`; `monitor` receives the shortcuts whenever they are stored (may be null).
    explicit AppSettings(SettingsStore& store, HotkeyMonitor* monitor = nullptr);
    // The instance over the shared store and the shared hotkey monitor.
    static AppSettings& shared();

    bool showInDock() const { return m_showInDock; }
    void setShowInDock(bool value);
    bool playSounds() const override { return m_playSounds; }
    void setPlaySounds(bool value);
    bool showFlowBar() const { return m_showFlowBar; }
    void setShowFlowBar(bool value);
    bool launchAtLogin() const { return m_launchAtLogin; }
    // Switches the login item; afterwards launchAtLogin() shows the real state.
    void setLaunchAtLogin(bool on);
    bool hasCompletedOnboarding() const { return m_onboarded; }
    void setHasCompletedOnboarding(bool value);
    ShortcutMap shortcuts() const override { return m_shortcuts; }
    void setShortcuts(const ShortcutMap& shortcuts);
    // The settings screen's binding for one action: nothing removes its shortcut.
    std::optional<Shortcut> shortcut(HotkeyAction action) const;
    void setShortcut(HotkeyAction action, const std::optional<Shortcut>& shortcut);
    std::optional<QString> microphoneUID() const override { return m_microphoneUID; }
    void setMicrophoneUID(const std::optional<QString>& value);
    QString speechModelID() const override { return m_speechModelID; }
    // The user's own choice: stored, and kept over any default from now on.
    void setSpeechModelID(const QString& value);
    // Whether the user (or sync from their other computer) chose the speech model.
    bool hasChosenSpeechModel() const;
    // The model used while the user has chosen none (the one picked for this computer's speed);
    // stored as the registered default, so it never counts as the user's choice. Emits changed.
    void setDefaultSpeechModelID(const QString& value);
    QString language() const { return m_language; }
    void setLanguage(const QString& value);
    QStringList myLanguages() const { return m_myLanguages; }
    void setMyLanguages(const QStringList& value);
    bool duckAudio() const override { return m_duckAudio; }
    void setDuckAudio(bool value);
    // "Show words as I speak" ("dictation.showLiveWords"): the person's own choice once they made
    // one; until then on exactly where liveWordsFitThisComputer() says so.
    bool showLiveWords() const override;
    void setShowLiveWords(bool value);
    bool hasChosenLiveWords() const;
    // The predicted seconds of one recognition pass over kLiveWordsAudioSeconds of audio with the
    // model in use, from this computer's measured speed; nothing before it was measured (or for a
    // model outside the catalogue).
    std::optional<double> liveWordsPassSeconds() const;
    // Whether that pass fits in kLiveWordsBudgetSeconds, so the words can keep up with the speaker.
    bool liveWordsFitThisComputer() const;
    static constexpr double kLiveWordsAudioSeconds = 10;
    static constexpr double kLiveWordsBudgetSeconds = 0.5;

    // The language handed to the speech engine: nothing for "auto" (automatic detection).
    std::optional<QString> languageForEngine() const override;
    // Steps the language through the user's languages (adding "auto" when there is only one).
    void cycleLanguage();
    // Re-reads what another component (sync) may have written: sounds, flow bar, language, my
    // languages and ducking. The others are left as they are.
    void reloadFromDefaults();

    void setHotkeyMonitor(HotkeyMonitor* monitor) { m_monitor = monitor; }

signals:
    void changed();
    // The main window's presence in the task switcher follows this at once.
    void showInDockChanged(bool show);

private:
    void saveShortcuts();
    void writeBool(const QString& key, bool value);

    SettingsStore& m_store;
    HotkeyMonitor* m_monitor;
    bool m_showInDock = false;
    bool m_playSounds = true;
    bool m_showFlowBar = true;
    bool m_launchAtLogin = false;
    bool m_onboarded = false;
    ShortcutMap m_shortcuts;
    std::optional<QString> m_microphoneUID;
    QString m_speechModelID;
    QString m_language;
    QStringList m_myLanguages;
    bool m_duckAudio = false;
};
