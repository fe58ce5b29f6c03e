#include "meetings/MeetingDetector.h"

#include "base/Env.h"
#include "base/SettingsStore.h"
#include "meetings/MeetingPrompt.h"
#include "platform/Platform.h"

namespace {

struct Named {
    const char* identity;
    const char* name;
};

// Meeting applications, in the order they are looked up. The Linux entries are the programs'
// names as the sound server reports them and their windows' WM_CLASS instances.
constexpr Named kMeetingApps[] = {
    {"us.zoom.xos", "Zoom"},
    {"com.microsoft.teams2", "Teams"},
    {"com.microsoft.teams", "Teams"},
    {"com.cisco.webexmeetingsapp", "Webex"},
    {"com.webex.meetingmanager", "Webex"},
    {"com.apple.FaceTime", "FaceTime"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"desktop.WhatsApp", "WhatsApp"},
    {"zoom", "Zoom"},
    {"teams-for-linux", "Teams"},
    {"teams", "Teams"},
    {"teams-insiders", "Teams"},
    {"webex", "Webex"},
    {"CiscoCollabHost", "Webex"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"skypeforlinux", "Skype"},
    {"whatsapp-for-linux", "WhatsApp"},
    {"jitsi-meet", "Jitsi Meet"},
};

// Processes that hold the microphone on behalf of a meeting application.
constexpr Named kMeetingAudioProcesses[] = {
    {"com.apple.avconferenced", "FaceTime"},
    {"us.zoom.CptHost", "Zoom"},
};

// Browser processes that record on a web page's behalf: content processes of the macOS browsers,
// and the Linux browsers' program names (which differ from their windows' identities).
constexpr const char* kBrowserProcessPrefixes[] = {
    "com.google.Chrome", "com.apple.WebKit", "org.mozilla.plugincontainer",
};
constexpr const char* kLinuxBrowserPrograms[] = {
    "chrome", "chromium", "chromium-browser", "brave", "msedge", "vivaldi-bin", "opera",
    "firefox", "firefox-esr", "firefox-bin", "librewolf", "WebKitWebProcess", "epiphany",
};

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

bool startsWith(const QString& text, const char* prefix)
{
    return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

}  // namespace

MeetingDetector::MeetingDetector(Hooks hooks, MeetingPrompt& prompt) : m_hooks(std::move(hooks)), m_prompt(prompt) {}

MeetingDetector::~MeetingDetector()
{
    m_prompt.close();
}

bool MeetingDetector::isEnabled()
{
    const SettingsStore& settings = SettingsStore::shared();
    return !settings.isBool(kDetectKey) || settings.boolean(kDetectKey);
}

void MeetingDetector::start()
{
    m_timer = Env::scheduler().every(kCheckInterval, [this] { check(); });
}

void MeetingDetector::stop()
{
    m_timer.cancel();
    m_run.invalidate();
    m_searching = false;
    closePrompt();
}

std::optional<QString> MeetingDetector::meetingAppName(const QString& identity)
{
    if (identity.isEmpty())
        return std::nullopt;
    for (const Named& app : kMeetingApps) {
        if (same(identity, app.identity))
            return QString::fromLatin1(app.name);
    }
    for (const Named& process : kMeetingAudioProcesses) {
        if (same(identity, process.identity))
            return QString::fromLatin1(process.name);
    }
    for (const Named& app : kMeetingApps) {
        if (startsWith(identity, app.identity) && identity.size() > int(qstrlen(app.identity))
            && identity.at(int(qstrlen(app.identity))) == QLatin1Char('.'))
            return QString::fromLatin1(app.name);
    }
    return std::nullopt;
}

std::optional<QString> MeetingDetector::meetingApp(const QStringList& micUsers, const QStringList& running)
{
    if (!micUsers.isEmpty()) {
        for (const QString& user : micUsers) {
            if (auto name = meetingAppName(user))
                return name;
        }
        return std::nullopt;
    }
    for (const QString& app : running) {
        for (const Named& known : kMeetingApps) {
            if (same(app, known.identity))
                return QString::fromLatin1(known.name);
        }
    }
    return std::nullopt;
}

bool MeetingDetector::isBrowserProcess(const QString& identity) const
{
    if (identity.isEmpty())
        return false;
    for (const char* program : kLinuxBrowserPrograms) {
        if (same(identity, program))
            return true;
    }
    for (const char* prefix : kBrowserProcessPrefixes) {
        if (startsWith(identity, prefix))
            return true;
    }
    if (!m_hooks.isBrowser)
        return false;
    if (m_hooks.isBrowser(identity))
        return true;
    // A browser's helper processes are named after it: "<browser identity>.<more>".
    for (qsizetype dot = identity.indexOf(QLatin1Char('.')); dot > 0; dot = identity.indexOf(QLatin1Char('.'), dot + 1)) {
        if (m_hooks.isBrowser(identity.left(dot)))
            return true;
    }
    return false;
}

std::optional<QString> MeetingDetector::meetingPage(const std::optional<QString>& url, const std::optional<QString>& title)
{
    const QString text = (url.value_or(QString()) + QLatin1Char(' ') + title.value_or(QString())).toLower();
    if (text.contains(QLatin1String("meet.google.com")) || text.contains(QLatin1String("google meet")))
        return QStringLiteral("Google Meet");
    if (text.contains(QLatin1String("teams.microsoft.com")) || text.contains(QLatin1String("teams.live.com")))
        return QStringLiteral("Teams");
    if (text.contains(QLatin1String("zoom.us/wc")))
        return QStringLiteral("Zoom");
    return std::nullopt;
}

QStringList MeetingDetector::identitiesOf(const QList<MicrophoneUser>& users, const QList<RunningApp>& running)
{
    QStringList identities;
    const auto add = [&](const QString& identity) {
        if (!identity.isEmpty() && !identities.contains(identity))
            identities.append(identity);
    };
    for (const MicrophoneUser& user : users) {
        add(user.bundleID);
        for (const RunningApp& app : running) {
            if (user.pid > 0 && app.pid == user.pid)
                add(app.bundleID);
        }
    }
    return identities;
}

Task<std::optional<QString>> MeetingDetector::currentMeetingApp(QStringList micUsers)
{
    const Platform& platform = Platform::current();
    QStringList running;
    if (platform.workspace) {
        for (const RunningApp& app : platform.workspace->runningApplications())
            running.append(app.bundleID);
    }
    if (auto app = meetingApp(micUsers, running))
        co_return app;
    if (!micUsers.isEmpty()) {
        bool anyBrowser = false;
        for (const QString& user : micUsers)
            anyBrowser = anyBrowser || isBrowserProcess(user);
        if (!anyBrowser)
            co_return std::nullopt;
    }
    const std::optional<RunningApp> frontmost =
        platform.workspace ? platform.workspace->frontmostApplication() : std::nullopt;
    if (!frontmost || !m_hooks.captureContext)
        co_return std::nullopt;
    const bool frontmostIsBrowser = (m_hooks.isBrowser && m_hooks.isBrowser(frontmost->bundleID))
                                    || startsWith(frontmost->bundleID, "com.google.Chrome");
    if (!frontmostIsBrowser)
        co_return std::nullopt;
    // Nothing of this object is touched after the wait: the detector may be gone by then.
    Task<AppContext> capturing = m_hooks.captureContext();
    const AppContext context = co_await std::move(capturing);
    co_return meetingPage(context.url, context.windowTitle);
}

void MeetingDetector::check()
{
    if (!isEnabled())
        return;
    if (m_hooks.recorderIdle && !m_hooks.recorderIdle())
        return;
    if (m_hooks.dictating && m_hooks.dictating())
        return;
    const Platform& platform = Platform::current();
    const QList<MicrophoneUser> users = platform.audio ? platform.audio->applicationsUsingMicrophone() : QList<MicrophoneUser>();
    if (users.isEmpty()) {
        // The call is over: the next one may prompt again.
        m_promptedForCurrentCall = false;
        closePrompt();
        return;
    }
    if (m_promptedForCurrentCall || m_searching)
        return;
    const QList<RunningApp> running = platform.workspace ? platform.workspace->runningApplications() : QList<RunningApp>();
    findAndPrompt(identitiesOf(users, running), m_run.start(), m_alive);
}

Task<> MeetingDetector::findAndPrompt(QStringList micUsers, std::uint64_t run, std::weak_ptr<int> alive)
{
    m_searching = true;
    Task<std::optional<QString>> finding = currentMeetingApp(std::move(micUsers));
    const std::optional<QString> app = co_await std::move(finding);
    if (alive.expired() || !m_run.isCurrent(run))
        co_return;
    m_searching = false;
    if (app && !m_promptedForCurrentCall) {
        m_promptedForCurrentCall = true;
        showPrompt(*app);
    }
}

void MeetingDetector::showPrompt(const QString& appName)
{
    closePrompt();
    m_prompt.show(
        appName,
        [this, appName] {
            closePrompt();
            if (m_hooks.record)
                m_hooks.record(appName);
        },
        [this] { closePrompt(); });
    m_promptTimer = Env::scheduler().after(kPromptLifetime, [this] { closePrompt(); });
}

void MeetingDetector::closePrompt()
{
    m_promptTimer.cancel();
    m_prompt.close();
}
