#include "DesktopServices.h"

#include "DesktopMeetings.h"
#include "DesktopPlatform.h"

#include "app/AppController.h"
#include "app/AppSettings.h"
#include "app/BrandMigration.h"
#include "app/Permissions.h"
#include "audio/AudioDSP.h"
#include "audio/AudioDucker.h"
#include "cleanup/Personalizer.h"
#include "dictation/CommandMode.h"
#include "dictation/ContextDetector.h"
#include "dictation/DictationController.h"
#include "dictation/DictationProcessor.h"
#include "dictation/LiveTranscriber.h"
#include "dictation/MicrophoneRecorder.h"
#include "dictation/SeenApps.h"
#include "dictation/TextInserter.h"
#include "meetings/MeetingRecorder.h"
#include "platform/Platform.h"
#include "speech/SpeechEngine.h"
#include "storage/Store.h"
#include "ui/FlowBarController.h"
#include "ui/HubWindows.h"
#include "ui/OnboardingView.h"
#include "ui/OnboardingWindow.h"

#include <QApplication>
#include <QWidget>

DesktopServices::DesktopServices(AppSettings& settings, SingleInstance& instance, DesktopPlatform& platform,
                                 HubWindows& windows)
    : m_settings(settings)
    , m_instance(instance)
    , m_platform(platform)
    , m_windows(windows)
    , m_recorder(std::make_unique<MicrophoneRecorder>())
{
}

DesktopServices::~DesktopServices() = default;

void DesktopServices::attach(DictationController& controller)
{
    if (m_processor)
        m_processor->attach(controller);
    // The live passes get the language and vocabulary the final pass will get.
    auto language = [this] { return m_settings.languageForEngine(); };
    auto vocabulary = [] {
        Store& store = Store::shared();
        return Personalizer::from(store.dictionary(), store.snippets()).vocabulary();
    };
    m_live = std::make_unique<LiveTranscriber>(
        controller, *m_recorder, m_settings,
        LiveTranscriber::enginePass(SpeechEngine::shared(), std::move(language), std::move(vocabulary)),
        LiveTranscriber::engineWindow(SpeechEngine::shared()));
    // A meeting's recording and the recognition of its last chunks keep the recogniser for the
    // meeting; its summary does not need it.
    m_live->setMeetingRecording([this] {
        const MeetingRecorder* recorder = m_meetings ? m_meetings->recorder() : nullptr;
        const auto state = recorder ? recorder->state() : MeetingRecorder::State::idle;
        return state == MeetingRecorder::State::recording || state == MeetingRecorder::State::finishing;
    });
}

bool DesktopServices::runBrandMigration()
{
    return BrandMigration::run(m_instance);
}

void DesktopServices::restoreLeftDuckedAudio()
{
    AudioDucker::restoreLeftDucked();
}

void DesktopServices::refreshPermissions()
{
    Permissions::shared().refresh();
}

bool DesktopServices::accessibilityGranted() const
{
    return Permissions::shared().accessibility();
}

bool DesktopServices::microphoneGranted() const
{
    return Permissions::shared().microphone();
}

DictationServices DesktopServices::dictationServices()
{
    // The pipeline opens the database: made only now, after the single-instance rule, so a second
    // launch never touches the database of the running one.
    m_processor = std::make_unique<DictationProcessor>(m_settings);
    DictationServices services;
    services.recorder = m_recorder.get();
    services.pipeline = m_processor.get();
    services.duckOtherAudio = [](float volume) { AudioDucker::duck(volume); };
    services.restoreOtherAudio = [] { AudioDucker::restore(); };
    services.selectedText = [] { return CommandMode::selectedText(); };
    services.prepareSpeechModel = [](const QString& modelID) {
        const SpeechEngine::Status::Kind status = SpeechEngine::shared().status().kind();
        if (status != SpeechEngine::Status::Kind::Loading && status != SpeechEngine::Status::Kind::Ready)
            SpeechEngine::shared().prepare(modelID);
    };
    services.isSilent = [](const std::vector<float>& samples) { return AudioDSP::isSilent(samples); };
    services.captureContext = [] { return ContextDetector::capture(); };
    services.meetingBlocksDictation = [this] { return m_meetings && m_meetings->blocksDictation(); };
    services.rememberApp = [](const AppContext& context) { SeenApps::record(context); };
    services.typeText = [](QString text) -> Task<bool> {
        const bool typed = co_await TextInserter::insert(text, false);
        if (!typed)
            if (Pasteboard* pasteboard = Platform::current().pasteboard)
                pasteboard->writeText(text, false);
        co_return typed;
    };
    return services;
}

void DesktopServices::startFlowBar()
{
    if (!m_controller || !m_controller->dictation())
        return;
    m_flowBar = std::make_unique<FlowBarController>(*m_controller->dictation(), m_settings);
    m_flowBar->setTranslucencyProbe([this] { return m_platform.hasCompositor(); });
    m_flowBar->start();
}

void DesktopServices::pruneHistory()
{
    Store::shared().prune();
}

bool DesktopServices::speechModelDownloaded(const QString& modelID) const
{
    return SpeechEngine::shared().isDownloaded(modelID);
}

void DesktopServices::prepareSpeechModel(const QString& modelID)
{
    SpeechEngine::shared().prepare(modelID);
}

void DesktopServices::showOnboarding()
{
    OnboardingWindow::shared().show();
}

void DesktopServices::restoreOtherAudio()
{
    AudioDucker::restore();
}

bool DesktopServices::hasVisibleWindows() const
{
    const OnboardingView* guide = OnboardingWindow::shared().window();
    return m_windows.hasVisibleWindows() || (guide && guide->isVisible());
}

void DesktopServices::bringToFront()
{
    // Every window a person works in (not the flow bar, which never takes the focus).
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !(window->windowFlags() & Qt::WindowDoesNotAcceptFocus)) {
            window->raise();
            window->activateWindow();
        }
    }
}

void DesktopServices::saveMeetingInProgress()
{
    if (m_meetings)
        m_meetings->saveOnQuit();
}
