#include "DesktopTestSupport.h"
#include "TestSupport.h"

#include "meetings/MeetingDetector.h"
#include "meetings/MeetingPrompt.h"
#include "platform/Platform.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class CountingPrompt final : public MeetingPrompt {
public:
    void show(const QString& appName, std::function<void()>, std::function<void()>) override
    {
        shown.append(appName);
        open = true;
    }
    void close() override { open = false; }
    bool isShown() const override { return open; }

    QStringList shown;
    bool open = false;
};

// A call as the sound server shows it: a program named "zoom" recording from the microphone.
TEST(MeetingCallPulseTest, AMeetingProgramRecordingFromTheMicrophoneIsACallUntilItStops)
{
    TAVLO_REQUIRE_SOUND_SERVER();
    ScopedTestEnv env;
    auto connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio(connection);
    Platform platform;
    platform.audio = &audio;
    Platform::install(platform);
    CountingPrompt prompt;
    MeetingDetector detector({[] { return true; }, [] { return false; }, [](const QString&) { return false; }, {}, {}},
                             prompt);

    // The server names a program by its executable file: a copy of pacat called "zoom".
    QTemporaryDir folder;
    const QString zoom = folder.filePath(QStringLiteral("zoom"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/pacat"), zoom)) << "pacat (pulseaudio-utils) is not installed";
    QFile::setPermissions(zoom, QFile::permissions(zoom) | QFileDevice::ExeOwner);
    QProcess call;
    call.setStandardOutputFile(QProcess::nullDevice());
    call.start(zoom, {QStringLiteral("--record"), QStringLiteral("--device=tavlo_mic")});
    ASSERT_TRUE(call.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return !audio.applicationsUsingMicrophone().isEmpty(); }, 10000));

    detector.check();
    EXPECT_EQ(prompt.shown, QStringList{QStringLiteral("Zoom")});
    detector.check();
    EXPECT_EQ(prompt.shown.size(), 1);

    call.kill();
    call.waitForFinished(5000);
    ASSERT_TRUE(waitUntil([&] { return audio.applicationsUsingMicrophone().isEmpty(); }, 10000));
    detector.check();
    EXPECT_FALSE(detector.promptedForCurrentCall());
    EXPECT_FALSE(prompt.isShown());
    Platform::install(Platform());
}

}  // namespace
