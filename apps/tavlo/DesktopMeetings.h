#pragma once

#include <memory>

class AppSettings;
class DictationController;
class HubWindows;
class LiveMeetingAudio;
class MeetingControl;
class MeetingRecorder;
class RecorderMeetingControl;
class SpeechEngineMeetingSpeech;
class TrayIcon;

// Meeting notes in the running application: the recorder over the real microphone, the computer's
// audio and the speech engine, the Meetings page, the tray's meeting items, and the audio kept
// from an earlier run recognised once the speech model is ready.
//
// Made before start-up so that the dictation controller and the quit step can ask it; the
// recorder itself is made by install(), after the single-instance rule, since it opens the
// database. Main thread only; everything handed in must outlive it.
class DesktopMeetings {
public:
    explicit DesktopMeetings(AppSettings& settings);
    ~DesktopMeetings();
    DesktopMeetings(const DesktopMeetings&) = delete;
    DesktopMeetings& operator=(const DesktopMeetings&) = delete;

    // Makes the recorder (cancelling a dictation recording when a meeting starts), puts the page
    // into the main window and the items into the tray menu, and picks up kept audio.
    void install(HubWindows& windows, TrayIcon& tray, DictationController* dictation);

    // Null before install().
    MeetingRecorder* recorder() const { return m_recorder.get(); }
    // The recorder as the tray and the updater see it; null before install().
    MeetingControl* control() const;
    // Whether dictation must be refused (a meeting with the microphone is recording).
    bool blocksDictation() const;
    // At quit: the meeting in progress is saved and its untranscribed audio kept.
    void saveOnQuit();

private:
    AppSettings& m_settings;
    std::unique_ptr<LiveMeetingAudio> m_audio;
    std::unique_ptr<SpeechEngineMeetingSpeech> m_speech;
    std::unique_ptr<MeetingRecorder> m_recorder;
    std::unique_ptr<RecorderMeetingControl> m_control;
};
