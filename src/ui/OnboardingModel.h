#pragma once

#include "base/Task.h"
#include "llm/LocalLLMDiscovery.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AppSettings;
class CleanupSettings;
class Permissions;
class SpeechEngine;

// What the setup guide "Welcome to Tavlo" shows and does, without the widgets: its five steps
// (microphone, accessibility, speech model, on-device language model, shortcut) with their texts,
// whether each is done and which control it offers while not, the relaunch hint under the
// accessibility step, the try-it caption and the footer button's title. The view redraws on
// `changed`, which follows every change of the permissions (each polling tick included, so the
// relaunch hint's six seconds are looked at again), the speech engine, the settings and the
// clean-up settings.
//
// In a Wayland session the accessibility step says what works there and what the user can do
// about the rest (Permissions::waylandAccessibilityText).
//
// Linux has no system language model, so the fourth step is done by choosing a local model
// server (found by "Detect") or a cloud service for clean-up. A PC keyboard does not report fn to
// the system, so there is no Globe-key step.
//
// Main thread only.
class OnboardingModel : public QObject {
    Q_OBJECT
public:
    // The control a step offers while it is not done.
    enum class Accessory {
        none,
        allowMicrophone,       // "Allow Microphone"
        openSettings,          // "Open Settings" (accessibility)
        downloadModel,         // "Download"
        retryModel,            // "Retry" and the failure in red
        downloadProgress,      // a progress bar of downloadFraction()
        preparingModel,        // a busy indicator and "Preparing…"
        detectServer,          // "Detect", or "Detecting…" disabled while a scan runs
        shortcutRecorder,      // the push-to-talk shortcut recorder
    };

    // Which step it is, whatever its state.
    enum class Kind { microphone, accessibility, speechModel, languageModel, shortcut };

    struct Step {
        Kind kind = Kind::microphone;
        int number = 0;
        QString title;
        QString detail;
        bool done = false;
        Accessory accessory = Accessory::none;  // none whenever the step is done
        bool operator==(const Step&) const = default;
    };

    // Asks for the local model servers; the default asks the usual loopback ports and the
    // address in the clean-up settings, with the local server's key for that address.
    using Scan = std::function<Task<QList<LocalLLMDiscovery::Server>>()>;

    OnboardingModel(AppSettings& settings, Permissions& permissions, SpeechEngine& engine, CleanupSettings& cleanup,
                    Scan scan = {});

    static constexpr double kRelaunchHintSeconds = 6;

    QList<Step> steps() const;
    // Both grants are present: the footer says "Done" instead of "Finish later".
    bool bothGranted() const;
    QString footerTitle() const;
    // Accessibility still missing more than six seconds after the user asked for it.
    bool showsRelaunchHint() const;
    static QString relaunchHintText();
    static QString relaunchButtonTitle();
    // Names the push-to-talk keys that work here: in a Wayland session the ones the desktop bound
    // (or will), unless the keyboards' devices are read; on GNOME before 48, the hands-free keys
    // of its custom shortcut, pressed to start and again to finish.
    QString tryCaption() const;

    // The speech model's download, 0…1, while it downloads.
    double downloadFraction() const;
    // Why the speech model failed, while it has.
    QString modelFailure() const;
    // The chosen model's predicted time on this computer ("about 0.9 s per dictation on this
    // computer"); nothing before this computer's speed is known.
    std::optional<QString> modelSpeed() const;
    // The models the guide offers for the user's languages (and the one chosen), each with its
    // picker label and, once this computer was measured, its predicted time; nothing while the
    // measurement runs (the model for this computer is not settled yet).
    struct ModelChoice {
        QString id;
        QString title;
        bool operator==(const ModelChoice&) const = default;
    };
    QList<ModelChoice> modelChoices() const;
    QString speechModelID() const;
    // The user picked another model: it becomes their choice and is prepared at once.
    void chooseModel(const QString& modelID);
    bool isDetecting() const { return m_detecting; }
    QString detectButtonTitle() const;
    // What the last "Detect" found, or why nothing; nothing before the first.
    std::optional<QString> detectNote() const { return m_detectNote; }

    // The guide appeared: the speech model starts to download and load (nothing when ready),
    // once the default model for this computer is settled (a first start measures its speed; the
    // speech step shows "Preparing…" meanwhile).
    void appeared();
    void allowMicrophone();
    void openAccessibilitySettings();
    // "Download" and "Retry".
    void prepareModel();
    // "Detect": the first server that answers without needing a key becomes the clean-up server
    // (mode local, its address, and its first model unless it has the chosen one).
    Task<> detect();
    // "Relaunch Tavlo".
    void relaunch();

signals:
    void changed();

private:
    AppSettings& m_settings;
    Permissions& m_permissions;
    SpeechEngine& m_engine;
    CleanupSettings& m_cleanup;
    Scan m_scan;
    bool m_detecting = false;
    std::optional<QString> m_detectNote;
};
