#pragma once

// The tavlo executable started as a person starts it, from an empty home of its own (XDG config,
// data and runtime folders in a temporary directory), under the test servers; with the virtual
// microphone, the speech it plays, and the history it keeps.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

class UserKeyboard;

class AppUnderTest {
public:
    AppUnderTest();
    ~AppUnderTest();  // ends a running application with SIGTERM (killed if it will not end)

    bool isReady() const { return m_home.isValid(); }
    QString home() const { return m_home.path(); }
    // The environment the application gets; add to it before start().
    QProcessEnvironment& environment() { return m_environment; }

    bool start(const QStringList& arguments = {});
    // Another launch with the same home; waits for it to end and returns its exit code (-1 when
    // it did not end within `timeoutMs`).
    int launchAgain(int timeoutMs = 15000);
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    // Ends the application with SIGTERM; true when it ended normally with exit code 0.
    bool quit();

    QString databasePath() const;
    // The texts of the history rows, oldest first.
    QStringList historyTexts() const;

    // Writes a generated random-weight model (the runtime's own file format) to `path`.
    static bool generateModel(const QString& path, unsigned seed);
    // Writes a generated random-weight Parakeet model (GGUF, the tiny shape) to `path`.
    static bool generateParakeetModel(const QString& path, unsigned seed);

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
    qint64 m_pid = 0;
    bool m_ending = false;  // the test asked it to end
};

// The virtual microphone of the test sound server: what is written to its pipe is what the
// microphone hears (16 kHz mono 16-bit), silence otherwise.
class TestMicrophone {
public:
    TestMicrophone();
    bool isReady() const { return !m_fifo.isEmpty() && !m_speech.isEmpty(); }
    // Plays the speech clip at its own pace, then half a second of silence, so that all of it has
    // reached the listener when this returns; calls `meanwhile` every few milliseconds till then.
    bool playSpeech(const std::function<void()>& meanwhile = {});

private:
    QByteArray m_fifo;
    QByteArray m_speech;
};

// Holds Right Ctrl until `isRecording` says the application records (a press it missed, and its
// release, do nothing, so it presses again), plays the speech, and lets go. True when recorded.
bool dictate(UserKeyboard& user, TestMicrophone& microphone, const std::function<bool()>& isRecording,
             const std::function<void()>& afterRelease = {});
