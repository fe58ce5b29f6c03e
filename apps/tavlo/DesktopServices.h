#pragma once

#include "app/AppServices.h"

#include <memory>

class AppController;
class AppSettings;
class DesktopMeetings;
class DesktopPlatform;
class DictationController;
class DictationProcessor;
class FlowBarController;
class HubWindows;
class LiveTranscriber;
class MicrophoneRecorder;
class SingleInstance;

// The start-up, quit and reopen steps of the desktop application over the real services: the
// single-instance rule, the permissions, the dictation controller's recorder, pipeline and helpers,
// the flow bar, history pruning, the speech model, the setup guide and the windows. Steps whose
// services do not exist yet keep AppServices' defaults.
//
// Main thread only. Everything handed in must outlive it.
class DesktopServices final : public AppServices {
public:
    DesktopServices(AppSettings& settings, SingleInstance& instance, DesktopPlatform& platform, HubWindows& windows);
    ~DesktopServices() override;

    // The controller whose start-up steps these are, for the steps that need its dictation.
    void setController(AppController& controller) { m_controller = &controller; }
    // The meeting recorder's owner, whose recording holds dictation back and is saved at quit.
    void setMeetings(DesktopMeetings* meetings) { m_meetings = meetings; }
    // Hands the pipeline (made at start-up) the controller it reports to, and starts the words
    // shown while the user speaks.
    void attach(DictationController& controller);
    // The live words' recogniser; null before attach().
    LiveTranscriber* liveTranscriber() const { return m_live.get(); }
    // The dictation pipeline, made at start-up (null before).
    DictationProcessor* processor() const { return m_processor.get(); }

    bool runBrandMigration() override;
    void restoreLeftDuckedAudio() override;
    void refreshPermissions() override;
    bool accessibilityGranted() const override;
    bool microphoneGranted() const override;
    DictationServices dictationServices() override;
    void startFlowBar() override;
    void pruneHistory() override;
    bool speechModelDownloaded(const QString& modelID) const override;
    void prepareSpeechModel(const QString& modelID) override;
    void showOnboarding() override;
    void restoreOtherAudio() override;
    bool hasVisibleWindows() const override;
    void bringToFront() override;
    void saveMeetingInProgress() override;

private:
    AppSettings& m_settings;
    SingleInstance& m_instance;
    DesktopPlatform& m_platform;
    HubWindows& m_windows;
    AppController* m_controller = nullptr;
    DesktopMeetings* m_meetings = nullptr;
    std::unique_ptr<MicrophoneRecorder> m_recorder;
    std::unique_ptr<DictationProcessor> m_processor;
    std::unique_ptr<LiveTranscriber> m_live;
    std::unique_ptr<FlowBarController> m_flowBar;
};
