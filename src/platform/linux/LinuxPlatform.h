#pragma once

#include "platform/Platform.h"

#include <memory>

class AtspiAccessibility;
class PulseAudio;
class PulseConnection;
class PulseSounds;
class X11KeyEvents;
class X11Workspace;

// The real services of a Linux desktop session, built once at start-up and kept for the life of
// the process: the X11 keyboard and workspace, the clipboard (the compositor's own in a Wayland
// session that lets clients hold it, else the X11 one), AT-SPI accessibility, and the
// PulseAudio sound server for audio and sounds. Services other parts of the application provide
// (credentials, login item, language model, speech, sync folder) are given to `platform()` by
// their owners.
//
// Needs a QGuiApplication (for the clipboard). A service whose server is missing (no X display,
// no sound server) is still built and answers as a service without its server would: nothing
// observed, no devices, no sound. Main thread only.
class LinuxPlatform {
public:
    LinuxPlatform();
    ~LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    // The services owned here, with `base`'s other members kept.
    Platform platform(Platform base = {}) const;

    X11KeyEvents& keys() { return *m_keys; }
    Pasteboard& pasteboard() { return *m_pasteboard; }
    X11Workspace& workspace() { return *m_workspace; }
    AtspiAccessibility& accessibility() { return *m_accessibility; }
    PulseAudio& audio() { return *m_audio; }
    PulseSounds& sounds() { return *m_sounds; }

private:
    std::shared_ptr<PulseConnection> m_pulse;
    std::unique_ptr<X11KeyEvents> m_keys;
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<X11Workspace> m_workspace;
    std::unique_ptr<AtspiAccessibility> m_accessibility;
    std::unique_ptr<PulseAudio> m_audio;
    std::unique_ptr<PulseSounds> m_sounds;
};
