#include "DesktopMeetings.h"

#include "app/AppSettings.h"
#include "app/RecorderMeetingControl.h"
#include "audio/SystemAudioTap.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "dictation/DictationController.h"
#include "meetings/LiveMeetingAudio.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/SpeechEngineMeetingSpeech.h"
#include "speech/SpeechEngine.h"
#include "storage/Store.h"
#include "ui/MeetingsPage.h"
#include "ui/TrayIcon.h"

#include <QDir>
#include <QPointer>

DesktopMeetings::DesktopMeetings(AppSettings& settings) : m_settings(settings) {}

DesktopMeetings::~DesktopMeetings()
{
    // The tray keeps a guarded pointer to the control; the control leans on the recorder.
    m_control.reset();
    m_recorder.reset();
}

void DesktopMeetings::install(HubWindows& windows, TrayIcon& tray, DictationController* dictation)
{
    AppSettings& settings = m_settings;
    m_audio = std::make_unique<LiveMeetingAudio>([&settings] { return settings.microphoneUID(); });
    m_speech = std::make_unique<SpeechEngineMeetingSpeech>(SpeechEngine::shared(),
                                                           [&settings] { return settings.speechModelID(); });
    MeetingRecorder::Services services;
    services.microphone = &m_audio->microphone();
    services.computerAudio = &m_audio->computerAudio();
    services.speech = m_speech.get();
    services.store = &Store::shared();
    services.playSounds = [&settings] { return settings.playSounds(); };
    services.language = [&settings] { return settings.languageForEngine(); };
    QPointer<DictationController> controller = dictation;
    services.cancelDictation = [controller] {
        if (controller && controller->state().isRecording())
            controller->cancel(true);
    };
    services.keptAudioFolder = QDir(Paths::dataDir()).filePath(QStringLiteral("Meetings"));
    services.noSoundWarning = SystemAudioTap::noSoundWarning();
    m_recorder = std::make_unique<MeetingRecorder>(std::move(services));
    m_control = std::make_unique<RecorderMeetingControl>(*m_recorder);

    MeetingsPage::install(windows, Store::shared(), *m_recorder, SettingsStore::shared());
    tray.setMeetingControl(m_control.get());
    m_recorder->transcribeKeptAudio();
}

bool DesktopMeetings::blocksDictation() const
{
    return m_recorder && m_recorder->blocksDictation();
}

void DesktopMeetings::saveOnQuit()
{
    if (m_recorder)
        m_recorder->saveOnQuit();
}

MeetingControl* DesktopMeetings::control() const
{
    return m_control.get();
}
