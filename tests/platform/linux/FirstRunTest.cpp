// A person's first day with Tavlo, from an empty home, under Xvfb, a D-Bus session of its own
// (accessibility bus off, as on a desktop without a screen reader), PulseAudio with the virtual
// microphone, a panel that shows tray icons, and a local model hub serving a generated model.
// The test does only what the person does: it reads the screens and presses their buttons through
// AT-SPI, holds the shortcut while the microphone plays speech, and launches Tavlo a second time.
//
// The model's weights are random, so the words are arbitrary: what holds is that the focused field
// receives exactly the text of the newest history row.

#include "AppUnderTest.h"
#include "DesktopTestSupport.h"
#include "ScreenReader.h"
#include "TestModelHub.h"
#include "TrayWatcher.h"
#include "TestSupport.h"

#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"
#include "speech/SpeechModel.h"
#include "speech/recognizer/HubModelFile.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace {

constexpr unsigned kModelSeed = 3;  // greedy output for the clip is not empty (whisper-probe)
const QString kGuide = QStringLiteral("Welcome to Tavlo");

bool accessibilityBusEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

// The menu row that shows the speech model's state, or an empty string when there is none.
QString modelRow(const TrayWatcher& panel)
{
    for (const QString& label : panel.menuLabels())
        if (label.startsWith(QStringLiteral("Speech model: ")))
            return label;
    return {};
}

bool isRecording(PulseAudio& audio, qint64 pid)
{
    const QList<MicrophoneUser> users = audio.applicationsUsingMicrophone();
    return std::any_of(users.begin(), users.end(), [&](const MicrophoneUser& u) { return u.pid == pid; });
}

// Waits until `field` shows exactly the newest of `rows` history rows, and says what it saw.
::testing::AssertionResult typedTheNewestRow(AppUnderTest& app, const std::function<QString()>& field, int rows)
{
    QStringList history;
    QString shown;
    const bool done = waitUntil([&] {
        history = app.historyTexts();
        shown = field();
        return history.size() == rows && !history.last().isEmpty() && shown == history.last();
    }, 30000);
    if (done)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "field '" << shown.toStdString() << "', history rows ["
                                         << history.join(QStringLiteral("|")).toStdString() << "]";
}

QJsonObject storedSettings(const AppUnderTest& app)
{
    QFile file(app.home() + QStringLiteral("/config/Corvane/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

TEST(FirstRunTest, FromAnEmptyHomeThroughTheGuideToDictation)
{
    TAVLO_REQUIRE_X();
    TAVLO_REQUIRE_SESSION_BUS();
    TAVLO_REQUIRE_SOUND_SERVER();
    TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");
    TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
    TestMicrophone microphone;
    TAVLO_REQUIRE_SERVER(microphone.isReady(), "virtual microphone (scripts/test starts PulseAudio with one)");
    ASSERT_FALSE(accessibilityBusEnabled()) << "this test runs in a D-Bus session of its own, accessibility off";

    TrayWatcher panel;
    ASSERT_TRUE(panel.isRegistered());
    AppUnderTest app;
    ASSERT_TRUE(app.isReady());
    const std::unique_ptr<TestModelHub> hub = TestModelHub::serveGeneratedModel(app, kModelSeed);
    ASSERT_TRUE(hub);
    // Lets this test read Tavlo's windows while the accessibility bus is still off.
    app.environment().insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    ASSERT_TRUE(app.start());
    ScreenReader reader(app.pid());
    auto stepDone = [&](const QString& title) { return bool(reader.find({}, title + QStringLiteral(": done"))); };

    // The guide appears by itself and starts the model download.
    ASSERT_TRUE(waitUntil([&] { return reader.windowTitles().contains(kGuide); }, 30000))
        << "windows: " << reader.windowTitles().join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(stepDone(QStringLiteral("Microphone"))) << "the sound server accepts a recording stream";
    EXPECT_FALSE(stepDone(QStringLiteral("Accessibility")));
    EXPECT_TRUE(reader.find(QStringLiteral("push button"), QStringLiteral("Finish later")));

    {
        SCOPED_TRACE("the download, watched on the guide and in the tray menu");
        auto progress = [&] { return reader.find(QStringLiteral("progress bar"), QStringLiteral("Speech model download")).value(); };
        hub->allow(0.3);
        std::optional<double> first;
        QString firstRow;
        ASSERT_TRUE(waitUntil([&] {
            first = progress();
            firstRow = modelRow(panel);
            return first && *first > 0 && firstRow.startsWith(QStringLiteral("Speech model: Downloading… "))
                && firstRow != QStringLiteral("Speech model: Downloading… 0%");
        }, 20000)) << "progress " << first.value_or(-1) << ", menu row '" << firstRow.toStdString() << "'";
        hub->allow(0.7);
        std::optional<double> second;
        QString secondRow;
        EXPECT_TRUE(waitUntil([&] {
            second = progress();
            secondRow = modelRow(panel);
            return second && *second > *first && secondRow != firstRow;
        }, 20000)) << "the bar and the menu row move on: " << second.value_or(-1) << ", '" << secondRow.toStdString() << "'";
        hub->allow(1.0);
        EXPECT_TRUE(waitUntil([&] { return stepDone(QStringLiteral("Speech model")); }, 60000));
        EXPECT_TRUE(modelRow(panel).isEmpty()) << "the menu's model row goes once the model is ready";
    }

    {
        SCOPED_TRACE("the guide names the model it downloaded: the Parakeet file the choice picked");
        // The model step's text names the model ("… runs privately on this computer (730 MB, …").
        const QList<SpeechModel> catalogue = SpeechModel::catalogue();
        const auto chosen = std::find_if(catalogue.begin(), catalogue.end(), [&](const SpeechModel& m) {
            return bool(reader.findPrefix(QStringLiteral("label"), m.name + QStringLiteral(" runs privately on this computer (")));
        });
        ASSERT_NE(chosen, catalogue.end()) << "no catalogue model is named on the guide";
        const std::string name = chosen->name.toStdString();
        // This computer's measurement picks a transducer for an English speaker, busy or not.
        EXPECT_EQ(chosen->family, SpeechModel::Family::parakeet) << name;
        const std::optional<HubModelFile> file = HubModelFile::forModel(chosen->id);
        ASSERT_TRUE(file);
        const QString path = QStringLiteral("/") + file->repository + QStringLiteral("/resolve/main/") + file->fileName;
        EXPECT_TRUE(path.endsWith(QStringLiteral(".gguf"))) << path.toStdString();
        EXPECT_TRUE(hub->paths().contains(path)) << "asked for: " << hub->paths().join(QStringLiteral(", ")).toStdString();
        for (const QString& asked : hub->paths()) {
            if (asked.endsWith(QStringLiteral(".gguf")) || asked.endsWith(QStringLiteral(".bin"))) {
                EXPECT_EQ(asked, path) << "no other model file is downloaded";
            }
        }
    }

    {
        SCOPED_TRACE("one click grants accessibility");
        const ScreenReader::Node open = reader.find(QStringLiteral("push button"), QStringLiteral("Open Settings"));
        ASSERT_TRUE(open);
        ASSERT_TRUE(open.press());
        EXPECT_TRUE(waitUntil([&] { return stepDone(QStringLiteral("Accessibility")); }, 5000))
            << "green within the next poll";
        EXPECT_TRUE(accessibilityBusEnabled());
        EXPECT_TRUE(waitUntil([&] { return bool(reader.find(QStringLiteral("push button"), QStringLiteral("Done"))); }, 3000));
    }

    auto connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio(connection);
    UserKeyboard user;
    ASSERT_TRUE(user.isOpen());
    auto recording = [&] { return isRecording(audio, app.pid()); };

    {
        SCOPED_TRACE("dictating into the try-it box");
        const ScreenReader::Node box = reader.find(QStringLiteral("text"), QStringLiteral("Try it here"));
        ASSERT_TRUE(box);
        ASSERT_TRUE(box.focus());
        ASSERT_TRUE(dictate(user, microphone, recording));
        EXPECT_TRUE(typedTheNewestRow(app, [&] { return reader.find(QStringLiteral("text"), QStringLiteral("Try it here")).text(); }, 1));
    }

    {
        SCOPED_TRACE("Done closes the guide for good");
        ASSERT_TRUE(reader.find(QStringLiteral("push button"), QStringLiteral("Done")).press());
        EXPECT_TRUE(waitUntil([&] { return !reader.windowTitles().contains(kGuide); }, 5000));
        EXPECT_TRUE(waitUntil([&] { return storedSettings(app).value(QStringLiteral("general.onboarded")).toBool(); }, 5000));
    }

    TestWindow window;
    ASSERT_TRUE(window.isReady());
    {
        SCOPED_TRACE("dictating into another application");
        ASSERT_TRUE(dictate(user, microphone, recording));
        EXPECT_TRUE(typedTheNewestRow(app, [&] { return window.field().text(); }, 2));
    }
    {
        SCOPED_TRACE("Esc while processing types nothing");
        window.field().clear();
        ASSERT_TRUE(dictate(user, microphone, recording, [&] { user.tap(XKey::escape); }));
        ASSERT_TRUE(waitUntil([&] { return !recording(); }, 10000));
        // A further dictation, typed in full, bounds the wait: had the dropped run typed or kept
        // anything, it would have done so long before.
        ASSERT_TRUE(dictate(user, microphone, recording));
        EXPECT_TRUE(typedTheNewestRow(app, [&] { return window.field().text(); }, 3));
    }

    {
        SCOPED_TRACE("a second launch opens the main window and ends");
        EXPECT_EQ(app.launchAgain(), 0);
        EXPECT_TRUE(waitUntil([&] { return reader.windowTitles().contains(QStringLiteral("Tavlo")); }, 10000))
            << "windows: " << reader.windowTitles().join(QStringLiteral(", ")).toStdString();
        QStringList sections;
        for (const ScreenReader::Node& item : reader.all(QStringLiteral("list item")))
            sections.append(item.name());
        EXPECT_EQ(sections, (QStringList{QStringLiteral("Home"), QStringLiteral("Dictionary"), QStringLiteral("Snippets"),
                                         QStringLiteral("Styles"), QStringLiteral("Notes"), QStringLiteral("Meetings"),
                                         QStringLiteral("Settings"), QStringLiteral("About")}));
    }

    EXPECT_TRUE(app.quit()) << "SIGTERM ends Tavlo in order, with exit code 0";
}

}  // namespace

namespace {

// Whether process `waiter` holds a process handle (pidfd) on process `watched`: the relaunched
// Tavlo takes one on the old process and waits on it before it starts anything.
bool holdsHandleOn(qint64 waiter, qint64 watched)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(waiter);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fds + u'/' + fd);
        if (::readlink(link.constData(), target, sizeof target - 1) <= 0 || std::strcmp(target, "anon_inode:[pidfd]") != 0)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(waiter).arg(fd));
        if (info.open(QIODevice::ReadOnly) && info.readAll().contains("\nPid:\t" + QByteArray::number(watched) + "\n"))
            return true;
    }
    return false;
}

// After an update the old Tavlo starts the new one with --relaunch-after and quits: the new one
// waits for the old process to end, then starts as usual.
TEST(RelaunchTest, StartsOnceTheOldProcessHasEnded)
{
    TAVLO_REQUIRE_X();
    TAVLO_REQUIRE_SESSION_BUS();
    QProcess old;  // stands for the Tavlo that is quitting
    old.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(old.waitForStarted());
    AppUnderTest app;
    ASSERT_TRUE(app.isReady());
    app.environment().insert(QStringLiteral("TAVLO_MODEL_HUB"), QStringLiteral("http://127.0.0.1:9"));
    app.environment().insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    ASSERT_TRUE(app.start({QStringLiteral("--relaunch-after"), QString::number(old.processId())}));
    ScreenReader reader(app.pid());

    // Once it waits on the old process, nothing of it can appear until that process has ended.
    ASSERT_TRUE(waitUntil([&] { return holdsHandleOn(app.pid(), old.processId()); }, 15000))
        << "it never waited for the old process";
    EXPECT_TRUE(reader.windowTitles().isEmpty()) << "it showed a window before the old process ended";
    EXPECT_TRUE(app.isRunning());
    old.kill();
    ASSERT_TRUE(old.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([&] { return reader.windowTitles().contains(kGuide); }, 30000)) << "then starts as usual";
    EXPECT_TRUE(app.quit());
}

}  // namespace
