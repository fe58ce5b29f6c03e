#pragma once

// A desktop to dictate into with the real application: Tavlo started from an empty home (with
// the settings given), its setup guide gone through once the test hub's generated model is in,
// the accessibility bus on; a GTK 3 entry (targets/gtk3-entry.py) focused to take the text; the
// virtual microphone, the user's keyboard, and a screen reader on Tavlo. For the end-to-end tests
// and the release-to-text benchmark. Needs the servers of scripts/test-servers.

#include "AppUnderTest.h"
#include "DesktopTestSupport.h"
#include "ScreenReader.h"
#include "TestModelHub.h"

#include "platform/linux/PulseAudio.h"

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <optional>

// The GTK 3 entry: its process, what it printed, and when its text last changed.
class GtkEntry {
public:
    GtkEntry();
    ~GtkEntry();
    // Starts the program and waits until its entry has the keyboard focus and is frontmost.
    bool start();
    // The entry's whole text after its last change.
    QString text() const { return m_text; }
    // When it last changed, in seconds on the monotonic clock (QElapsedTimer's).
    std::optional<double> changedAt() const { return m_changedAt; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QStringList m_lines;
    QString m_text;
    std::optional<double> m_changedAt;
    std::optional<double> m_pendingAt;
};

class DictationDesk {
public:
    DictationDesk();
    // Starts Tavlo with `settings` written into its settings file first, and goes through the
    // guide. False (with `why`) when a step did not happen in time.
    bool start(const QJsonObject& settings, QString* why);
    // Stops Tavlo (SIGTERM) and starts it again with the same home and `settings` merged into
    // its settings file; the model is already there, the guide already done.
    bool restart(const QJsonObject& settings, QString* why);

    bool isRecording();
    // Holds Right Ctrl until Tavlo records (pressing again where it missed the press).
    bool holdShortcut();
    void releaseShortcut();
    // The newest history row's text and raw text (nothing before the first).
    std::optional<QString> newestText() const;
    QString newestRawText() const;
    // The newest kept recording (a WAV file of the dictation as heard), or an empty string.
    QString newestRecording() const;
    // "tavlo transcribe" on a file with Tavlo's home: the text a dictation of it types, cleaned as
    // Tavlo cleans it, by one offline pass over the whole file.
    QString transcribeOffline(const QString& wav);

    AppUnderTest app;
    std::unique_ptr<TestModelHub> hub;
    std::unique_ptr<ScreenReader> reader;
    TestMicrophone microphone;
    UserKeyboard user;

private:
    bool writeSettings(const QJsonObject& settings);
    bool startAndFinishGuide(QString* why);

    std::shared_ptr<PulseConnection> m_connection;
    std::unique_ptr<PulseAudio> m_audio;
};

// The model's seed: its greedy output for the test clip is not empty.
inline constexpr unsigned kDeskModelSeed = 3;
