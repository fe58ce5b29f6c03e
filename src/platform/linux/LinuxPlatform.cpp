#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/PulseSounds.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11KeyEvents.h"
#include "platform/linux/X11Workspace.h"

LinuxPlatform::LinuxPlatform()
    : m_pulse(std::make_shared<PulseConnection>(QStringLiteral("Tavlo")))
    , m_keys(std::make_unique<X11KeyEvents>())
    , m_pasteboard(std::make_unique<QtPasteboard>())
    , m_workspace(std::make_unique<X11Workspace>())
    , m_accessibility(std::make_unique<AtspiAccessibility>())
    , m_audio(std::make_unique<PulseAudio>(m_pulse))
    , m_sounds(std::make_unique<PulseSounds>(m_pulse))
{
    // Reading other applications and typing into them needs both halves: AT-SPI for the
    // reading, XInput and XTest for the keys.
    X11KeyEvents* keys = m_keys.get();
    m_accessibility->setExtraCheck([keys] { return keys->isSupported(); });
}

LinuxPlatform::~LinuxPlatform() = default;

Platform LinuxPlatform::platform(Platform base) const
{
    base.keyEvents = m_keys.get();
    base.accessibility = m_accessibility.get();
    base.pasteboard = m_pasteboard.get();
    base.workspace = m_workspace.get();
    base.audio = m_audio.get();
    base.sounds = m_sounds.get();
    return base;
}
