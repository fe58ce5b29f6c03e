/*
 * Runs Tavlo against a generated model served by the test hub, clears its setup guide through the
 * screen reader, and drives dictation by holding Right Ctrl on the user keyboard until PulseAudio
 * shows Tavlo's process on the microphone. Results are read back from Tavlo's SQLite history and
 * its settings file under its home. GtkEntry wraps the Python GTK entry process and turns its
 * printed lines into text and change times. start creates the hub, the PulseAudio objects and the
 * screen reader that the other methods use, so it runs first.
 */
#include "DictationDesk.h"

#include "platform/linux/PulseConnection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <sqlite3.h>

#include <algorithm>

namespace {

// Ends with a slash, so a script name is appended directly.
const QString kTargets = QStringLiteral(TAVLO_SOURCE_DIR "/tests/platform/linux/targets/");

void turnOnAccessibilityBus()
{
    // Sets IsEnabled on the accessibility bus through the standard Properties interface, blocking
    // up to 3 s. The reply is not checked, so the call returns the same way whether or not the
    // property was set.
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, 3000);
}

// Returns `column` of the newest transcript row by createdAt. The result is empty when the
// database is missing, cannot be opened or queried, or has no rows, and also when the value is
// NULL. The name is spliced into the SQL in double quotes, so callers pass fixed column names.
QString newestColumn(const QString& database, const char* column)
{
    QString value;
    if (!QFile::exists(database))
        return value;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // A lock held by the running Tavlo is waited on for up to 2 s instead of failing the read
        // at once.
        sqlite3_busy_timeout(db, 2000);
        const QByteArray sql = QByteArray("SELECT \"") + column + "\" FROM \"transcript\" ORDER BY \"createdAt\" DESC LIMIT 1";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            value = QString::fromUtf8(text ? text : "");
        }
        sqlite3_finalize(statement);
    }
    // Runs even when the open failed, because sqlite3_open_v2 can still hand back a handle that
    // must be released.
    sqlite3_close(db);
    return value;
}

}  // namespace

GtkEntry::GtkEntry()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Keeps every complete line. An "AT <seconds>" line stores a time that the next quoted line
    // takes as its change time. A quoted line is a JSON string, decoded by wrapping it as a
    // one-element array. For example, `AT 12.5` followed by `"hi"` gives text "hi" and changedAt
    // 12.5.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            m_lines.append(line);
            if (line.startsWith(QLatin1String("AT "))) {
                m_pendingAt = line.mid(3).toDouble();
            } else if (line.startsWith(u'"')) {
                m_text = QJsonDocument::fromJson("[" + line.toUtf8() + "]").array().at(0).toString();
                m_changedAt = m_pendingAt;
            }
        }
    });
}

GtkEntry::~GtkEntry()
{
    // The process is killed and then waited on for at most 3 s.
    m_process.kill();
    m_process.waitForFinished(3000);
}

bool GtkEntry::start()
{
    m_process.start(QStringLiteral("/usr/bin/python3"), {kTargets + QStringLiteral("gtk3-entry.py"), QStringLiteral("--times")});
    if (!m_process.waitForStarted(10000))
        return false;
    // Up to 30 s for the script to print READY once the process is running.
    return waitUntil([&] { return m_lines.contains(QStringLiteral("READY")); }, 30000);
}

DictationDesk::DictationDesk() = default;

// Keys in `settings` replace those in the file, and all other keys are kept. A missing or
// unreadable file counts as an empty object. Example: a file {a:1,b:2} merged with {b:3} becomes
// {a:1,b:3}.
bool DictationDesk::writeSettings(const QJsonObject& settings)
{
    const QString path = app.home() + QStringLiteral("/config/Corvane/settings.json");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QJsonObject merged;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        merged = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    for (auto it = settings.begin(); it != settings.end(); ++it)
        merged.insert(it.key(), it.value());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(merged).toJson());
    return true;
}

bool DictationDesk::start(const QJsonObject& settings, QString* why)
{
    // The bus is switched on before Tavlo starts, and the settings are written before app.start
    // reads them.
    turnOnAccessibilityBus();
    if (!app.isReady() || !microphone.isReady() || !user.isOpen()) {
        *why = QStringLiteral("no home, microphone or keyboard");
        return false;
    }
    hub = TestModelHub::serveGeneratedModel(app, kDeskModelSeed);
    if (!hub) {
        *why = QStringLiteral("the model hub did not start");
        return false;
    }
    // The hub may serve the full fraction of the model, so the download runs to its end without
    // pauses.
    hub->allow(1.0);
    if (!writeSettings(settings)) {
        *why = QStringLiteral("the settings file could not be written");
        return false;
    }
    // A PulseAudio client of the test's own, used only by isRecording.
    m_connection = std::make_shared<PulseConnection>(QStringLiteral("Tavlo test"));
    m_audio = std::make_unique<PulseAudio>(m_connection);
    if (!app.start()) {
        *why = QStringLiteral("Tavlo did not start");
        return false;
    }
    reader = std::make_unique<ScreenReader>(app.pid());
    // A new user first goes through the setup guide: once the model is in, "Done" closes it, so
    // that it no longer takes the focus from the application dictated into.
    if (!waitUntil([&] { return bool(reader->find(QStringLiteral("push button"), QStringLiteral("Done"))); }, 120000)) {
        *why = QStringLiteral("the setup guide never offered Done");
        return false;
    }
    // The node is looked up again here, because the wait above does not keep the one it found.
    reader->find(QStringLiteral("push button"), QStringLiteral("Done")).press();
    if (!waitUntil([&] { return !reader->find(QStringLiteral("push button"), QStringLiteral("Done")); }, 5000)) {
        *why = QStringLiteral("the setup guide stayed open");
        return false;
    }
    return true;
}

bool DictationDesk::restart(const QJsonObject& settings, QString* why)
{
    // The reader is tied to the old process id, so it is dropped before that process quits.
    reader.reset();
    if (!app.quit()) {
        *why = QStringLiteral("Tavlo did not quit");
        return false;
    }
    if (!writeSettings(settings) || !app.start()) {
        *why = QStringLiteral("Tavlo did not start again");
        return false;
    }
    reader = std::make_unique<ScreenReader>(app.pid());
    // Ready once its flow bar is on the accessibility bus.
    if (!waitUntil([&] { return bool(reader->find({}, QStringLiteral("Tavlo flow bar"))); }, 30000)) {
        *why = QStringLiteral("Tavlo's flow bar never showed after the restart");
        return false;
    }
    return true;
}

bool DictationDesk::isRecording()
{
    const QList<MicrophoneUser> users = m_audio->applicationsUsingMicrophone();
    // True when any microphone stream belongs to Tavlo's process id.
    return std::any_of(users.begin(), users.end(), [&](const MicrophoneUser& u) { return u.pid == app.pid(); });
}

bool DictationDesk::holdShortcut()
{
    // There are at most 40 presses, each waiting 500 ms, which is about 20 s in all. Each press
    // that started no recording is released before the next one.
    for (int attempt = 0; attempt < 40; ++attempt) {
        user.press(XKey::rightControl);
        if (waitUntil([&] { return isRecording(); }, 500))
            return true;
        user.release(XKey::rightControl);
    }
    return false;
}

void DictationDesk::releaseShortcut()
{
    user.release(XKey::rightControl);
}

std::optional<QString> DictationDesk::newestText() const
{
    const QStringList texts = app.historyTexts();
    if (texts.isEmpty())
        return std::nullopt;
    // Takes the last of the application's history texts.
    return texts.last();
}

QString DictationDesk::newestRawText() const
{
    return newestColumn(app.databasePath(), "rawText");
}

QString DictationDesk::newestRecording() const
{
    const QString name = newestColumn(app.databasePath(), "audioFile");
    if (name.isEmpty())
        return {};
    // The stored name is relative to the Audio folder under Tavlo's home.
    return app.home() + QStringLiteral("/data/Corvane/Audio/") + name;
}

QString DictationDesk::transcribeOffline(const QString& wav)
{
    QProcess tavlo;
    // Uses Tavlo's environment, so this run reads the same home and model.
    tavlo.setProcessEnvironment(app.environment());
    tavlo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tavlo.start(QStringLiteral(TAVLO_EXECUTABLE), {QStringLiteral("transcribe"), wav});
    // Waits up to 2 minutes. A timeout or a nonzero exit returns a marker string instead of any
    // text.
    if (!tavlo.waitForFinished(120000) || tavlo.exitCode() != 0)
        return QStringLiteral("<tavlo transcribe failed>");
    return QString::fromUtf8(tavlo.readAllStandardOutput()).trimmed();
}
