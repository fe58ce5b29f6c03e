#pragma once

#include <QDialog>

class QComboBox;

#include <functional>

class AppSettings;
class HotkeyMonitor;
class OnboardingModel;
class OnboardingStepMarker;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class RelaunchHint;
class ShortcutRecorderButton;

// The setup guide's window, "Welcome to Tavlo": a header, the five steps of OnboardingModel (each
// a marker, its title and detail, and its control while the step is not done), the relaunch hint
// under the accessibility step, a box to try dictation in, and the footer button ("Done" or
// "Finish later", the default button) that runs `onDone`.
//
// The window is 560 wide and not resizable; its height follows its content, up to the screen's:
// on a shorter screen the steps and the try box scroll and the footer stays in view. Closing it with the
// window's own close button (or Esc) only hides it: the guide is not completed that way. Every
// control has an accessible name, and each step's marker is named "<title>: done" or
// "<title>: not done".
//
// Main thread only.
class OnboardingView : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;

    OnboardingView(OnboardingModel& model, AppSettings& settings, HotkeyMonitor& monitor, std::function<void()> onDone,
                   QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingModel& model() const { return m_model; }
    QPushButton* footerButton() const { return m_footer; }
    QPlainTextEdit* tryBox() const { return m_tryBox; }

    // Redraws from the model (the model's `changed` does this).
    void refresh();

private:
    struct StepRow {
        OnboardingStepMarker* marker = nullptr;
        QLabel* title = nullptr;
        QLabel* detail = nullptr;
        QWidget* accessory = nullptr;  // shown while the step is not done
    };
    void buildStepRows(class QVBoxLayout* layout, HotkeyMonitor& monitor);
    void fitHeight();

    OnboardingModel& m_model;
    AppSettings& m_settings;
    std::function<void()> m_onDone;
    QList<StepRow> m_rows;
    RelaunchHint* m_relaunchHint = nullptr;
    QPushButton* m_microphoneButton = nullptr;
    QPushButton* m_accessibilityButton = nullptr;
    QPushButton* m_modelButton = nullptr;
    QLabel* m_modelFailure = nullptr;
    QLabel* m_modelSpeed = nullptr;
    QComboBox* m_modelChooser = nullptr;
    QProgressBar* m_modelProgress = nullptr;
    QWidget* m_modelPreparing = nullptr;
    QPushButton* m_detectButton = nullptr;
    QLabel* m_detectNote = nullptr;
    ShortcutRecorderButton* m_recorder = nullptr;
    QPlainTextEdit* m_tryBox = nullptr;
    QLabel* m_tryCaption = nullptr;
    QPushButton* m_footer = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_footerBar = nullptr;
};
