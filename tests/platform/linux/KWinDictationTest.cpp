// One dictation in a real KDE Plasma Wayland session (kwin-session.sh: KWin's virtual backend with
// XWayland and the desktop portal with its KDE backend). Tavlo starts from an empty home as an X11
// client of XWayland, gets its model from the test hub and is closed out of its setup guide with
// Done, which it offers only once the desktop bound its shortcuts and let it type. A native
// Wayland GTK entry takes the focus and the person copies its text; the person's keys
// (Ctrl+Super+Space held) reach the compositor through a remote-desktop keyboard of the portal,
// as a keyboard's would; the microphone hears the clip; the dictation goes into the history, and
// Tavlo's paste keys, typed by the compositor for Tavlo's own remote-desktop session, paste it
// into the Wayland entry from the session's own clipboard, which Tavlo holds through KWin's data
// control. Then the person's copy is on the clipboard again.
//
// It runs in CI, or where TAVLO_KWIN_TESTS=1 asks for it (KWinSession.h). The person's keys leave some 30 ms
// apart, as Tavlo's own do: KWin applies keys sent back to back through the KDE portal's remote
// desktop without the modifiers before them now and then, so that Ctrl+C could come out as a "c".
//
// The model's weights are random, so the words are arbitrary.

#include "AppUnderTest.h"
#include "DesktopTestSupport.h"
#include "KWinSession.h"
#include "ScreenReader.h"
#include "TestModelHub.h"
#include "TestSupport.h"

#include "platform/linux/PortalKeyEvents.h"
#include "platform/linux/PortalRemoteDesktop.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"
#include "platform/linux/WaylandPasteboard.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned kModelSeed = 3;  // greedy output for the clip is not empty
const QString kTargets = QStringLiteral(TAVLO_SOURCE_DIR "/tests/platform/linux/targets/");

// evdev key codes, as the portal's keyboard takes them.
constexpr int kLeftMeta = 125;
constexpr int kLeftControl = 29;
constexpr int kSpace = 57;
constexpr int kC = 46;
constexpr int kLeftShift = 42;
constexpr int kEnd = 107;

// What a Wayland application put on the clipboard before the dictation.
const QString kWaylandClipboard = QStringLiteral("from Wayland ");

void turnOnAccessibilityBus()
{
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
}

bool isRecording(PulseAudio& audio, qint64 pid)
{
    const QList<MicrophoneUser> users = audio.applicationsUsingMicrophone();
    return std::any_of(users.begin(), users.end(), [&](const MicrophoneUser& u) { return u.pid == pid; });
}

// Presses keys on the portal's keyboard PortalKeyEvents::keySpacing apart, on the scheduler, and
// returns once the last one left.
bool pressKeys(PortalRemoteDesktop& keyboard, const std::vector<std::pair<int, bool>>& keys)
{
    std::vector<Timer> timers;
    std::size_t sent = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto [code, down] = keys[i];
        timers.push_back(Env::scheduler().after(PortalKeyEvents::keySpacing * double(i), [&keyboard, &sent, code, down] {
            keyboard.pressKey(code, down);
            ++sent;
        }));
    }
    return waitUntil([&] { return sent == keys.size(); }, 5000);
}

// The session's clipboard text as a Wayland application reads it.
QString clipboardText(WaylandPasteboard& clipboard)
{
    std::optional<PasteboardSnapshot> snapshot;
    auto read = [](WaylandPasteboard& board, std::optional<PasteboardSnapshot>* out) -> Task<> {
        *out = co_await board.takeSnapshot(Selection::clipboard);
    };
    Task<> reading = read(clipboard, &snapshot);
    waitUntil([&] { return snapshot.has_value(); }, 5000);
    return snapshot ? snapshot->text() : QString();
}

// The GTK 3 entry target as a native Wayland client; keeps the text it reports.
class WaylandEntry {
public:
    WaylandEntry()
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        m_process.setProcessEnvironment(environment);
    }
    ~WaylandEntry()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool start()
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {kTargets + QStringLiteral("gtk3-entry.py"), QStringLiteral("--title"), QStringLiteral("Wayland entry"),
                         QStringLiteral("--text"), kWaylandClipboard});
        return m_process.waitForStarted(10000);
    }
    bool hasFocus() const { return m_lines.contains(QStringLiteral("READY")); }
    // The entry's whole text as it last reported it.
    QString text() const
    {
        for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
            if (it->startsWith(u'"'))
                return QJsonDocument::fromJson("[" + it->toUtf8() + "]").array().at(0).toString();
        }
        return {};
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

// An X11 window of ours as XWayland holds it, by its title, saved as a PNG (a rootless XWayland
// has no root image to cut it from).
bool captureWindow(const QString& title, const QString& path)
{
    QProcess import;
    import.setProcessChannelMode(QProcess::ForwardedChannels);
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), title, path});
    return import.waitForFinished(20000) && import.exitStatus() == QProcess::NormalExit && import.exitCode() == 0;
}

// The whole screen as KWin composes it, Wayland windows included, saved as a PNG. kwin-session.sh
// lets any client of its session ask (KWin otherwise answers only programs it trusts).
bool captureScreen(const QString& path)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    QDBusMessage reply;
    {
        // The message holds a copy of the pipe's end, which must be closed for the read to end.
        QDBusMessage capture = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                              QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
        capture << QVariantMap() << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
        ::close(ends[1]);
        reply = QDBusConnection::sessionBus().call(capture, QDBus::Block, 10000);
    }
    QByteArray pixels;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        // KWin writes the pixels after its answer, and closes the pipe at their end.
        char buffer[65536];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            pixels.append(buffer, n);
    }
    ::close(ends[0]);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::cerr << "no screenshot: " << reply.errorMessage().toStdString() << std::endl;
        return false;
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || pixels.size() < qsizetype(stride) * height)
        return false;
    const QImage image(reinterpret_cast<const uchar*>(pixels.constData()), width, height, stride, format);
    return image.save(path);
}

TEST(KWinDictationTest, HoldingTheShortcutRecordsAndThePasteKeysReachANativeWaylandEntry)
{
    TAVLO_REQUIRE_KWIN();
    TAVLO_REQUIRE_SESSION_BUS();
    TAVLO_REQUIRE_SOUND_SERVER();
    TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    TestMicrophone microphone;
    TAVLO_REQUIRE_SERVER(microphone.isReady(), "virtual microphone (scripts/test starts PulseAudio with one)");
    turnOnAccessibilityBus();

    AppUnderTest app;
    ASSERT_TRUE(app.isReady());
    const std::unique_ptr<TestModelHub> hub = TestModelHub::serveGeneratedModel(app, kModelSeed);
    ASSERT_TRUE(hub);
    hub->allow(1.0);
    // The compositor's socket lies in the session's runtime folder, not in the one Tavlo gets.
    app.environment().insert(QStringLiteral("WAYLAND_DISPLAY"),
                             qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + qEnvironmentVariable("WAYLAND_DISPLAY"));
    ASSERT_TRUE(app.start());

    // The guide says Done only once both grants are there: in this session, the desktop bound the
    // shortcuts and started typing for Tavlo.
    ScreenReader reader(app.pid());
    const bool done = waitUntil([&] { return bool(reader.find(QStringLiteral("push button"), QStringLiteral("Done"))); }, 60000);
    if (const QString shots = qEnvironmentVariable("TAVLO_KWIN_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(captureWindow(QStringLiteral("Welcome to Tavlo"), shots + QStringLiteral("/kwin-guide.png")));
    }
    ASSERT_TRUE(done) << "the setup guide never offered Done";
    ASSERT_TRUE(reader.find(QStringLiteral("push button"), QStringLiteral("Done")).press());
    ASSERT_TRUE(waitUntil([&] { return !reader.find(QStringLiteral("push button"), QStringLiteral("Done")); }, 5000))
        << "the setup guide stayed open";

    WaylandEntry entry;
    ASSERT_TRUE(entry.start());
    ASSERT_TRUE(waitUntil([&] { return entry.hasFocus(); }, 30000)) << "the Wayland entry never had the focus";

    // The person's keyboard, as the compositor sees it.
    PortalRemoteDesktop keyboard(nullptr);
    keyboard.start();
    ASSERT_TRUE(waitUntil([&] { return keyboard.state() != PortalRemoteDesktop::State::starting; }, 20000));
    ASSERT_EQ(keyboard.state(), PortalRemoteDesktop::State::started) << keyboard.problem().toStdString();
    // The person copies the entry's text (on the Wayland clipboard now) and goes to its end. The
    // compositor may drop the very first key of a new remote-desktop keyboard: a Shift goes first.
    std::unique_ptr<WaylandPasteboard> clipboard = WaylandPasteboard::connect();
    ASSERT_TRUE(clipboard) << "KWin offers no data control";
    bool copied = false;
    for (int attempt = 0; attempt < 5 && !copied; ++attempt) {
        ASSERT_TRUE(pressKeys(keyboard, {{kLeftShift, true}, {kLeftShift, false}, {kLeftControl, true}, {kC, true},
                                         {kC, false}, {kLeftControl, false}}));
        copied = waitUntil([&] { return clipboardText(*clipboard) == kWaylandClipboard; }, 2000);
    }
    ASSERT_TRUE(copied) << "the entry's text never reached the clipboard";
    ASSERT_TRUE(pressKeys(keyboard, {{kEnd, true}, {kEnd, false}}));

    auto connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio(connection);
    const auto hold = [&keyboard](bool down) {
        const int keys[] = {kLeftMeta, kLeftControl, kSpace};
        std::vector<std::pair<int, bool>> chord;
        for (int i = 0; i < 3; ++i)
            chord.emplace_back(keys[down ? i : 2 - i], down);
        return pressKeys(keyboard, chord);
    };
    // A press before the shortcut is bound does nothing: hold again until Tavlo records.
    bool recording = false;
    for (int attempt = 0; attempt < 20 && !recording; ++attempt) {
        hold(true);
        recording = waitUntil([&] { return isRecording(audio, app.pid()); }, 1000);
        if (!recording)
            hold(false);
    }
    ASSERT_TRUE(recording) << "holding Ctrl+Super+Space never started a recording";
    const bool played = microphone.playSpeech();
    hold(false);
    ASSERT_TRUE(played);

    // Tavlo's Ctrl+V reaches the entry through its own remote-desktop session and pastes the
    // dictation, which Tavlo put on the session's clipboard itself.
    QStringList history;
    QString shown;
    const bool pasted = waitUntil([&] {
        history = app.historyTexts();
        shown = entry.text();
        return history.size() == 1 && !history.last().isEmpty() && shown == kWaylandClipboard + history.last();
    }, 30000);
    ASSERT_TRUE(pasted) << "the entry shows '" << shown.toStdString() << "', history has " << history.size()
                        << " rows, newest '" << (history.isEmpty() ? std::string() : history.last().toStdString()) << "'";
    if (const QString shots = qEnvironmentVariable("TAVLO_KWIN_SHOTS"); !shots.isEmpty()) {
        EXPECT_TRUE(captureScreen(shots + QStringLiteral("/kwin-dictation.png")));
    }
    // The paste over, the person's copy is back.
    EXPECT_TRUE(waitUntil([&] { return clipboardText(*clipboard) == kWaylandClipboard; }, 10000))
        << "the clipboard holds '" << clipboardText(*clipboard).toStdString() << "'";

    EXPECT_TRUE(app.quit());
}

}  // namespace
