// The whole application under Xvfb, D-Bus and PulseAudio, against a small generated speech model:
// holding Right Ctrl while the virtual microphone plays a recording types the recognised text into
// the focused field and keeps it in the history; Esc while the recording is being processed drops
// the run.
//
// The model's weights are random, so the words are arbitrary: what holds is that the field
// receives exactly the text of the one history row. The generator's seed is one whose greedy
// output for the recording is not empty (checked with whisper-probe).

#include "DesktopTestSupport.h"

#include "audio/AudioFileLoader.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseConnection.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const QString kModelID = QStringLiteral("generated-test-model");
constexpr unsigned kModelSeed = 3;
constexpr int kBytesPerMs = 32;  // 16 kHz, 16-bit mono

bool isRecording(PulseAudio& audio, qint64 pid)
{
    const QList<MicrophoneUser> users = audio.applicationsUsingMicrophone();
    return std::any_of(users.begin(), users.end(), [&](const MicrophoneUser& u) { return u.pid == pid; });
}

// The texts of the history rows, oldest first; none while the database does not exist yet.
QStringList historyTexts(const QString& databasePath)
{
    QStringList texts;
    if (!QFile::exists(databasePath))
        return texts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return texts;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT \"text\" FROM \"transcript\" ORDER BY \"createdAt\"", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            texts.append(QString::fromUtf8(text ? text : ""));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return texts;
}

// The recording as the virtual microphone's format: 16 kHz mono 16-bit little-endian.
QByteArray microphoneBytes(const QString& wavPath)
{
    const std::vector<float> samples = AudioFileLoader::load(wavPath);
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = qint16(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return bytes;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_X();
        TAVLO_REQUIRE_SESSION_BUS();
        TAVLO_REQUIRE_SOUND_SERVER();
        TAVLO_REQUIRE_TESTDATA("audio/jfk.wav");
        TAVLO_REQUIRE_TESTDATA("models/header-vocab-tiny.en.ggml");
        fifo = qgetenv("TAVLO_TEST_MIC_FIFO");
        if (fifo.isEmpty())
            GTEST_SKIP() << "no virtual microphone (scripts/test starts PulseAudio with one)";
        accessibility.requestAccess();
        ASSERT_TRUE(user.isOpen());
        speech = microphoneBytes(testDataDir() + QStringLiteral("/audio/jfk.wav"));
        ASSERT_FALSE(speech.isEmpty());

        ASSERT_TRUE(home.isValid());
        for (const char* sub : {"config/Corvane", "data", "runtime", "model"})
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(sub)));
        QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        generateModel();
        writeSettings();
        startApplication();
    }

    void TearDown() override
    {
        if (app.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning; }, 15000));
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    void generateModel()
    {
        QProcess generator;
        generator.setProcessChannelMode(QProcess::ForwardedChannels);
        generator.start(QStringLiteral(TAVLO_MODEL_GENERATOR),
                        {QStringLiteral("--shape"), QStringLiteral("test"), QStringLiteral("--seed"), QString::number(kModelSeed),
                         QStringLiteral("--header"), testDataDir() + QStringLiteral("/models/header-vocab-tiny.en.ggml"),
                         QStringLiteral("--out"), home.path() + QStringLiteral("/model/model.bin")});
        ASSERT_TRUE(generator.waitForFinished(60000));
        ASSERT_EQ(generator.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(generator.exitCode(), 0);
    }

    // The generated model stands in for a downloaded one; onboarding is done.
    void writeSettings()
    {
        QJsonObject folders;
        folders.insert(kModelID, home.path() + QStringLiteral("/model"));
        QJsonObject settings;
        settings.insert(QStringLiteral("dictation.speechModel"), kModelID);
        settings.insert(QStringLiteral("speech.downloadedFolders"), folders);
        settings.insert(QStringLiteral("general.onboarded"), true);
        QFile file(home.path() + QStringLiteral("/config/Corvane/settings.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write(QJsonDocument(settings).toJson()), 0);
    }

    void startApplication()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(TAVLO_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(10000));
    }

    QString databasePath() const { return home.path() + QStringLiteral("/data/Corvane/corvane.sqlite"); }

    // Presses Right Ctrl and keeps it held once the application records. Nothing tells from
    // outside when the keyboard is being watched: a press the application missed, and its
    // release, do nothing, so it presses until one records.
    bool holdUntilRecording()
    {
        for (int attempt = 0; attempt < 40 && app.state() == QProcess::Running; ++attempt) {
            user.press(XKey::rightControl);
            if (waitUntil([&] { return isRecording(audio, app.processId()); }, 500))
                return true;
            user.release(XKey::rightControl);
        }
        return false;
    }

    // Plays the recording through the virtual microphone at its own pace (the sound server takes
    // whatever the pipe holds at once), then half a second of silence, so that all of it has
    // reached the application when this returns.
    bool playSpeech()
    {
        const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const QByteArray sound = speech + QByteArray(kBytesPerMs * 500, '\0');
        qsizetype written = 0;
        QElapsedTimer clock;
        clock.start();
        const bool played = waitUntil([&] {
            const qsizetype due = std::min(sound.size(), qsizetype(clock.elapsed() + 1) * kBytesPerMs);
            while (written < due) {
                const ssize_t n = ::write(fd, sound.constData() + written, std::size_t(due - written));
                if (n <= 0)
                    return false;  // the pipe is full (or failing): try again later
                written += n;
            }
            int pending = 0;
            return written == sound.size() && ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
        }, int(sound.size() / kBytesPerMs) + 15000);
        ::close(fd);
        return played;
    }

    // Says the recording while holding Right Ctrl and lets go; returns whether it was recorded.
    // With `thenEscape`, Esc follows the release at once, before this process answers the
    // application's accessibility questions about the field, which it asks before it types.
    bool dictate(bool thenEscape = false)
    {
        if (!holdUntilRecording())
            return false;
        const bool played = playSpeech();
        user.release(XKey::rightControl);
        if (thenEscape)
            user.tap(XKey::escape);
        return played;
    }

    // Waits until the field shows exactly the one history row's text, and says what it saw.
    ::testing::AssertionResult typedTheOneHistoryRow(QLineEdit& field)
    {
        QStringList rows;
        const bool done = waitUntil([&] {
            rows = historyTexts(databasePath());
            return rows.size() == 1 && !rows.first().isEmpty() && field.text() == rows.first();
        }, 30000);
        if (done)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "field '" << field.text().toStdString() << "', history rows ["
                                             << rows.join(QStringLiteral("|")).toStdString() << "]";
    }

    AtspiAccessibility accessibility;
    std::shared_ptr<PulseConnection> connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    PulseAudio audio{connection};
    UserKeyboard user;
    QByteArray fifo;
    QByteArray speech;
    QTemporaryDir home;
    QProcess app;
};

TEST_F(EndToEndTest, DictationTypesTheRecognisedTextAndKeepsIt)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    ASSERT_TRUE(dictate());
    EXPECT_TRUE(typedTheOneHistoryRow(window.field()));
}

TEST_F(EndToEndTest, EscapeWhileProcessingTypesNothing)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    ASSERT_TRUE(dictate(true));
    ASSERT_TRUE(waitUntil([&] { return !isRecording(audio, app.processId()); }, 10000));
    // A second dictation, typed in full, bounds the wait: had the dropped run typed or kept
    // anything, it would have done so long before, and the field would hold more than one text.
    ASSERT_TRUE(dictate());
    EXPECT_TRUE(typedTheOneHistoryRow(window.field()));
}

}  // namespace
