/*
 * Runs the application binary as a child process with its own temporary XDG home. It feeds
 * recorded speech to the test sound server's virtual microphone through a named pipe, and reads
 * the history the application keeps in SQLite. The constructor prepares the environment and
 * start() applies it. quit() or the destructor end the process with SIGTERM, setting m_ending so
 * the finished handler stays silent. dictate() combines the keyboard, the microphone and a
 * recording check into one press, speak and release cycle.
 */
#include "AppUnderTest.h"

#include "DesktopTestSupport.h"
#include "TestSupport.h"

#include "audio/AudioFileLoader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// 16000 samples per second at 2 bytes each is 32000 bytes per second, which is 32 per millisecond.
constexpr int kBytesPerMs = 32;  // 16 kHz, 16-bit mono

// The recording as the virtual microphone's format: 16 kHz mono 16-bit little-endian.
QByteArray microphoneBytes(const QString& wavPath)
{
    // A missing clip gives empty bytes, which makes TestMicrophone::isReady() false.
    if (!QFile::exists(wavPath))
        return {};
    const std::vector<float> samples = AudioFileLoader::load(wavPath);
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(bytes.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] = qint16(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    return bytes;
}

}  // namespace

AppUnderTest::AppUnderTest() : m_environment(QProcessEnvironment::systemEnvironment())
{
    // Without a temporary home, the system environment is left unchanged and isReady() reports
    // false.
    if (!m_home.isValid())
        return;
    for (const char* sub : {"config", "data", "runtime"})
        QDir(m_home.path()).mkpath(QString::fromLatin1(sub));
    // The runtime folder is restricted to its owner, as XDG runtime directories require.
    QFile::setPermissions(m_home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path() + QStringLiteral("/runtime"));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Removed so the child does not inherit this setting from the test's own environment.
    m_environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // An application that ends while the test still talks to it shows only as a window that is
    // gone: say how it ended, beside its own output.
    QObject::connect(&m_process, &QProcess::finished, [this](int code, QProcess::ExitStatus status) {
        // An end that quit() or the destructor asked for prints nothing.
        if (m_ending)
            return;
        // Prints m_pid, saved at start, because QProcess reports process id 0 once the process has
        // ended.
        std::fprintf(stderr, "tavlo (pid %lld) ended on its own: %s %d\n", static_cast<long long>(m_pid),
                     status == QProcess::CrashExit ? "killed by signal" : "exit code", code);
    });
}

AppUnderTest::~AppUnderTest()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Sends SIGTERM first. If the process has not ended after 15 s, it is killed and given 5 s
    // more.
    m_ending = true;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool AppUnderTest::start(const QStringList& arguments)
{
    // The environment is copied only here, so changes made through environment() must come before
    // start().
    m_process.setProcessEnvironment(m_environment);
    // Cleared so that a restarted process that dies on its own is reported again.
    m_ending = false;
    m_process.start(QStringLiteral(TAVLO_EXECUTABLE), arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    m_pid = m_process.processId();
    return true;
}

// A second process with the same home and environment. It returns -1 if it fails to start, runs
// past timeoutMs, or crashes; otherwise it returns its exit code.
int AppUnderTest::launchAgain(int timeoutMs)
{
    QProcess second;
    second.setProcessEnvironment(m_environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(TAVLO_EXECUTABLE), {});
    if (!second.waitForStarted(10000))
        return -1;
    if (!waitUntil([&] { return second.state() == QProcess::NotRunning; }, timeoutMs)) {
        second.kill();
        second.waitForFinished(5000);
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

bool AppUnderTest::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    m_ending = true;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // On a timeout the process is left running for the destructor to kill.
    if (!waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 15000))
        return false;
    // Also false when the process was not running to begin with.
    return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString AppUnderTest::databasePath() const
{
    // Lies under the XDG_DATA_HOME the constructor pointed into the temporary home.
    return m_home.path() + QStringLiteral("/data/Corvane/corvane.sqlite");
}

QStringList AppUnderTest::historyTexts() const
{
    QStringList texts;
    const QString path = databasePath();
    if (!QFile::exists(path))
        return texts;
    sqlite3* db = nullptr;
    // sqlite3_close runs even after a failed open, because the open can still hand back a
    // connection.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return texts;
    }
    // Waits up to 2 s when the application holds a write lock.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT \"text\" FROM \"transcript\" ORDER BY \"createdAt\"", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // A NULL text column is read as an empty string.
            texts.append(QString::fromUtf8(text ? text : ""));
        }
    }
    // sqlite3_finalize on a statement that failed to prepare (null) does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return texts;
}

bool AppUnderTest::generateModel(const QString& path, unsigned seed)
{
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedChannels);
    generator.start(QStringLiteral(TAVLO_MODEL_GENERATOR),
                    {QStringLiteral("--shape"), QStringLiteral("test"), QStringLiteral("--seed"), QString::number(seed),
                     QStringLiteral("--header"), testDataDir() + QStringLiteral("/models/header-vocab-tiny.en.ggml"),
                     QStringLiteral("--out"), path});
    // True only if the generator exits normally with code 0 within 60 s.
    return generator.waitForFinished(60000) && generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0;
}

bool AppUnderTest::generateParakeetModel(const QString& path, unsigned seed)
{
    QProcess generator;
    generator.setProcessChannelMode(QProcess::ForwardedChannels);
    generator.start(QStringLiteral(TAVLO_MODEL_GENERATOR),
                    {QStringLiteral("--shape"), QStringLiteral("parakeet-tiny"), QStringLiteral("--type"), QStringLiteral("q8_0"),
                     QStringLiteral("--seed"), QString::number(seed), QStringLiteral("--out"), path});
    return generator.waitForFinished(60000) && generator.exitStatus() == QProcess::NormalExit && generator.exitCode() == 0;
}

// The pipe path comes from TAVLO_TEST_MIC_FIFO. If that is unset, the path is empty and isReady()
// is false.
TestMicrophone::TestMicrophone()
    : m_fifo(qgetenv("TAVLO_TEST_MIC_FIFO"))
    , m_speech(microphoneBytes(testDataDir() + QStringLiteral("/audio/jfk.wav")))
{
}

bool TestMicrophone::playSpeech(const std::function<void()>& meanwhile)
{
    // With O_NONBLOCK, opening a FIFO for writing fails when no reader has it open, so this
    // returns false instead of hanging.
    const int fd = ::open(m_fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Appends 500 ms of silence, which is 16000 zero bytes.
    const QByteArray sound = m_speech + QByteArray(kBytesPerMs * 500, '\0');
    qsizetype written = 0;
    QElapsedTimer clock;
    // The waitUntil limit is the clip's length in milliseconds plus 15 s.
    clock.start();
    // The sound server takes whatever the pipe holds at once: write at the speech's own pace.
    const bool played = waitUntil([&] {
        if (meanwhile)
            meanwhile();
        // Bytes due equal (elapsed ms + 1) × 32, capped at the total; for example, after 99 ms,
        // 3200 bytes are due.
        const qsizetype due = std::min(sound.size(), qsizetype(clock.elapsed() + 1) * kBytesPerMs);
        while (written < due) {
            const ssize_t n = ::write(fd, sound.constData() + written, std::size_t(due - written));
            // A false return from the predicate only means not done yet, so writing resumes on the
            // next poll.
            if (n <= 0)
                return false;  // the pipe is full (or failing): try again later
            written += n;
        }
        int pending = 0;
        // Finished only when every byte is written and FIONREAD shows nothing left unread in the
        // pipe.
        return written == sound.size() && ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
    }, int(sound.size() / kBytesPerMs) + 15000);
    ::close(fd);
    return played;
}

bool dictate(UserKeyboard& user, TestMicrophone& microphone, const std::function<bool()>& isRecording,
             const std::function<void()>& afterRelease)
{
    bool recording = false;
    // Up to 40 presses, each waited on for 500 ms, which is about 20 s in all.
    for (int attempt = 0; attempt < 40 && !recording; ++attempt) {
        user.press(XKey::rightControl);
        recording = waitUntil(isRecording, 500);
        // A missed press is released before the next one, so presses do not pile up.
        if (!recording)
            user.release(XKey::rightControl);
    }
    if (!recording)
        return false;
    // Right Ctrl stays held while the whole clip plays and is released only afterwards.
    const bool played = microphone.playSpeech();
    user.release(XKey::rightControl);
    if (afterRelease)
        afterRelease();
    // True only when recording started and the speech played to the end.
    return played;
}
