// The tavlo application itself under Xvfb, D-Bus and PulseAudio: holding Right Ctrl records from
// the microphone, letting go stops, and SIGTERM ends it in order.

#include "DesktopTestSupport.h"

#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// True when the sound server lists a microphone client whose pid matches the application's.
bool isRecording(PulseAudio& audio, qint64 pid)
{
    const QList<MicrophoneUser> users = audio.applicationsUsingMicrophone();
    return std::any_of(users.begin(), users.end(), [&](const MicrophoneUser& u) { return u.pid == pid; });
}

TEST(ApplicationTest, HoldingRightCtrlRecordsAndSigtermQuits)
{
    // The test is skipped unless an X display, a session bus and a sound server are available.
    TAVLO_REQUIRE_X();
    TAVLO_REQUIRE_SESSION_BUS();
    TAVLO_REQUIRE_SOUND_SERVER();
    AtspiAccessibility accessibility;
    accessibility.requestAccess();
    auto connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio(connection);
    UserKeyboard user;
    ASSERT_TRUE(user.isOpen());

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Gives the application an empty home of its own, with an owner-only runtime folder.
    for (const char* sub : {"config", "data", "runtime"})
        ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(sub)));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TAVLO_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // Nothing tells from outside when the keyboard is being watched: press until a press records
    // (a press the application missed, and its release, do nothing).
    bool started = false;
    // Gives up early if the application stops running, instead of pressing for the full 20 s.
    for (int attempt = 0; attempt < 40 && !started && app.state() == QProcess::Running; ++attempt) {
        user.press(XKey::rightControl);
        started = waitUntil([&] { return isRecording(audio, app.processId()); }, 500);
        if (!started)
            user.release(XKey::rightControl);
    }
    // Released here only on success, because each failed attempt has already released the key.
    if (started)
        user.release(XKey::rightControl);
    EXPECT_TRUE(started) << "Right Ctrl held: Tavlo records from the microphone";
    // After the key is let go, microphone use must end within 10 s.
    EXPECT_TRUE(waitUntil([&] { return !isRecording(audio, app.processId()); }, 10000)) << "and stops once let go";

    ::kill(pid_t(app.processId()), SIGTERM);
    // After SIGTERM, the application must end within 15 s, normally and with exit code 0.
    ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

}  // namespace
