#include "WaylandTestSupport.h"

#include "DesktopTestSupport.h"
#include "ScreenReader.h"
#include "TestModelHub.h"
#include "TestSupport.h"

#include "base/Env.h"
#include "base/Scheduler.h"
#include "platform/linux/PortalKeyEvents.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/WaylandKeyboard.h"
#include "platform/linux/WaylandPasteboard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <optional>

namespace {

const QString kTargets = QStringLiteral(TAVLO_SOURCE_DIR "/tests/platform/linux/targets/");

constexpr unsigned kModelSeed = 3;  // greedy output for the clip is not empty

}  // namespace

::testing::AssertionResult startAtTheGuide(AppUnderTest& app, std::unique_ptr<TestModelHub>& hub,
                                           const std::vector<std::pair<QString, QString>>& environment)
{
    if (!app.isReady())
        return ::testing::AssertionFailure() << "no empty home for Tavlo";
    hub = TestModelHub::serveGeneratedModel(app, kModelSeed);
    if (!hub)
        return ::testing::AssertionFailure() << "the test hub does not serve the model";
    hub->allow(1.0);
    for (const auto& [name, value] : environment)
        app.environment().insert(name, value);
    app.environment().insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    if (!app.start())
        return ::testing::AssertionFailure() << "Tavlo did not start";
    const ScreenReader reader(app.pid());
    if (!waitUntil([&] { return bool(reader.find(QStringLiteral("push button"), QStringLiteral("Open Settings"))); }, 60000))
        return ::testing::AssertionFailure() << "the guide never asked for the accessibility grant";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult guideOffersDone(const ScreenReader& reader)
{
    if (!waitUntil([&] { return bool(reader.find(QStringLiteral("push button"), QStringLiteral("Done"))); }, 60000))
        return ::testing::AssertionFailure() << "the setup guide never offered Done";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult closeGuideWithDone(const ScreenReader& reader)
{
    if (!reader.find(QStringLiteral("push button"), QStringLiteral("Done")).press())
        return ::testing::AssertionFailure() << "Done could not be pressed";
    if (!waitUntil([&] { return !reader.find(QStringLiteral("push button"), QStringLiteral("Done")); }, 5000))
        return ::testing::AssertionFailure() << "the setup guide stayed open";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult pastedNewestRow(AppUnderTest& app, const WaylandEntry& entry, const QString& before, int rows)
{
    QStringList history;
    QString shown;
    const bool pasted = waitUntil([&] {
        history = app.historyTexts();
        shown = entry.text();
        return history.size() == rows && !history.last().isEmpty() && shown == before + history.last();
    }, 30000);
    if (pasted)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the entry shows '" << shown.toStdString() << "', history has "
                                         << history.size() << " rows, newest '"
                                         << (history.isEmpty() ? std::string() : history.last().toStdString()) << "'";
}

bool pressKeys(WaylandKeyboard& keyboard, const std::vector<std::pair<int, bool>>& keys)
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

bool isRecording(PulseAudio& audio, qint64 pid)
{
    const QList<MicrophoneUser> users = audio.applicationsUsingMicrophone();
    return std::any_of(users.begin(), users.end(), [&](const MicrophoneUser& u) { return u.pid == pid; });
}

bool accessibilityBusEnabled()
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

WaylandEntry::WaylandEntry(const QString& text, bool copies) : m_text(text), m_copies(copies)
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

WaylandEntry::~WaylandEntry()
{
    m_process.kill();
    m_process.waitForFinished(3000);
}

bool WaylandEntry::start()
{
    QStringList arguments = {kTargets + QStringLiteral("gtk3-entry.py"), QStringLiteral("--title"), QStringLiteral("Wayland entry"),
                             QStringLiteral("--text"), m_text};
    if (m_copies)
        arguments << QStringLiteral("--copy");
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    return m_process.waitForStarted(10000);
}

QString WaylandEntry::text() const
{
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it) {
        if (it->startsWith(u'"'))
            return QJsonDocument::fromJson("[" + it->toUtf8() + "]").array().at(0).toString();
    }
    return {};
}

QString WaylandEntry::clipboard()
{
    const QString prefix = QStringLiteral("CLIPBOARD ");
    m_lines.removeIf([&](const QString& line) { return line.startsWith(prefix); });
    m_process.write("clipboard\n");
    QString answer;
    bool answered = false;
    waitUntil([&] {
        for (const QString& line : m_lines) {
            if (line.startsWith(prefix)) {
                answer = QJsonDocument::fromJson("[" + line.mid(prefix.size()).toUtf8() + "]").array().at(0).toString();
                answered = true;
            }
        }
        return answered;
    }, 5000);
    return answered ? answer : QString();
}
