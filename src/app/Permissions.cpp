#include "app/Permissions.h"

#include "app/KeyBindingLines.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "base/Log.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr double kPollSeconds = 1.0;

bool belongsTo(const Permissions::SettingsProgram& program, const QStringList& desktops)
{
    for (const QString& desktop : program.desktops) {
        if (desktops.contains(desktop, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

}  // namespace

Permissions::ProgramLauncher Permissions::ProgramLauncher::system()
{
    return {
        [](const QString& name) { return QStandardPaths::findExecutable(name); },
        [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        },
    };
}

Permissions& Permissions::shared()
{
    static Permissions permissions;
    return permissions;
}

Permissions::Permissions(ProgramLauncher launcher) : m_launcher(std::move(launcher))
{
    refresh();
}

Permissions::~Permissions() = default;

void Permissions::readFacts()
{
    const Platform& platform = Platform::current();
    m_microphone = platform.audio && platform.audio->canRecord();
    m_accessibility = platform.accessibility && platform.accessibility->isTrusted();
    if (m_waylandProbe) {
        m_wayland = m_waylandProbe();
        // XWayland alone reaches only X11 windows: granted only when keys are seen and typing
        // works in the user's Wayland windows too.
        m_accessibility = m_accessibility
            && (m_wayland->portalShortcuts || m_wayland->keyboardDevices || m_wayland->keyBindings) && m_wayland->typing;
    } else {
        m_wayland.reset();
    }
    m_appleIntelligence = platform.languageModel && platform.languageModel->isAvailable(nullptr);
}

void Permissions::refresh()
{
    readFacts();
    emit changed();
}

void Permissions::setWaylandProbe(WaylandProbe probe, std::function<void()> ask)
{
    m_waylandProbe = std::move(probe);
    m_waylandAsk = m_waylandProbe ? std::move(ask) : nullptr;
    refresh();
}

namespace {

using Access = Permissions::WaylandAccess;

// How to let Tavlo read the keyboards, and what that lets every program do.
QString inputGroupHowTo()
{
    return QStringLiteral("add yourself to the input group (sudo usermod -aG input $USER), then log out and back "
                          "in, and turn on \u201cRead my keyboards directly\u201d in Tavlo's settings. Every program "
                          "you run can then read every key you type, passwords included, so do this only on a "
                          "computer you trust.");
}

// Reading the keyboards is on but does not work: why, and what to do. Empty otherwise.
QString keyboardReadingProblem(Access::KeyboardReading reading)
{
    switch (reading) {
    case Access::KeyboardReading::notInInputGroup:
        return QStringLiteral("Tavlo can't read your keyboards because you aren't in the input group. Add yourself "
                              "(sudo usermod -aG input $USER), then log out and back in. Every program you run can "
                              "then read every key you type, passwords included.");
    case Access::KeyboardReading::needsNewLogin:
        return QStringLiteral("You're in the input group, but this session began before you joined it: log out and "
                              "back in so that Tavlo can read your keyboards.");
    case Access::KeyboardReading::noKeyboard:
        return QStringLiteral("Tavlo finds no keyboard among your input devices to read.");
    case Access::KeyboardReading::off:
    case Access::KeyboardReading::reading:
        break;
    }
    return {};
}

}  // namespace

QString Permissions::waylandShortcutText(const WaylandAccess& access)
{
    const QString readingProblem = keyboardReadingProblem(access.keyboardReading);
    if (access.portalShortcuts && access.keyboardDevices)
        return QStringLiteral("Your shortcuts work in every window through your desktop's global shortcuts (the "
                              "desktop portal), and Tavlo reads your keyboards directly for a modifier key held alone.");
    if (access.portalShortcuts) {
        const QString portal = QStringLiteral("Your shortcuts work in every window through your desktop's global "
                                              "shortcuts (the desktop portal). A modifier key alone can't be a "
                                              "shortcut there");
        // Reading the keyboards for one is offered beside the switch in the settings.
        return readingProblem.isEmpty() ? portal + u'.' : portal + QStringLiteral(". ") + readingProblem;
    }
    if (access.keyboardDevices)
        return QStringLiteral("Your shortcuts work in every window: Tavlo reads your keyboards directly, as a member "
                              "of the input group.");
    if (access.keyBindings)
        return QStringLiteral("Your shortcuts work in every window through your desktop's own key bindings (tavlo "
                              "shortcut).");
    if (access.desktop == WaylandAccess::Desktop::wlroots && readingProblem.isEmpty()) {
        // sway and its kin bind keys for no one else: the user's configuration runs the command.
        return QStringLiteral("Your desktop lets no app see a shortcut in other windows, but it can run a command for "
                              "one. Add these lines to sway's configuration (~/.config/sway/config), then reload it "
                              "(Super+Shift+C):\n%1\nor these to Hyprland's (~/.config/hypr/hyprland.conf):\n%2\nand "
                              "press the keys once. tavlo shortcut --help shows the lines for the other shortcuts. Or "
                              "turn on \u201cRead my keyboards directly\u201d in Tavlo's settings.")
            .arg(KeyBindingLines::sway(HotkeyAction::pushToTalk), KeyBindingLines::hyprland(HotkeyAction::pushToTalk));
    }
    const QString problem = access.shortcutProblem.isEmpty() ? QString() : access.shortcutProblem + u' ';
    if (access.desktop == WaylandAccess::Desktop::gnome && readingProblem.isEmpty()) {
        // GNOME runs a custom shortcut's command on key down only: a press that starts a
        // dictation and the next that finishes it is hands-free. That GNOME has no global
        // shortcuts before 48 is what the text begins with: the portal's words for it would
        // only say it twice.
        return (access.desktopLacksShortcuts ? QString() : problem)
            + QStringLiteral("Before version 48, GNOME lets no app see a shortcut in other windows, but it can run a "
                              "command for one. In GNOME Settings, open Keyboard, View and "
                              "Customize Shortcuts, Custom Shortcuts, Add Shortcut, and enter:\nName: Tavlo "
                              "dictation\nCommand: %1\nShortcut: %2\nGNOME runs the command only when the keys go "
                              "down, so one press starts a dictation and the next one finishes it. Dictate once this "
                              "way to finish this step. Or turn on \u201cRead my keyboards directly\u201d in Tavlo's "
                              "settings.")
            .arg(KeyBindingLines::gnomeCommand(HotkeyAction::handsFree), KeyBindingLines::gnomeKeys(HotkeyAction::handsFree));
    }
    const QString lead = problem + QStringLiteral("In a Wayland session Tavlo sees your shortcut only while an X11 app "
                                                  "is in front. ");
    if (!readingProblem.isEmpty())
        return lead + readingProblem;
    QString where;
    switch (access.desktop) {
    case WaylandAccess::Desktop::kde:
        where = QStringLiteral("KDE Plasma 5.27 or later lets it see your shortcut everywhere through its global "
                               "shortcuts (the desktop portal). With an older Plasma, ");
        break;
    case WaylandAccess::Desktop::gnome:
    case WaylandAccess::Desktop::wlroots:
    case WaylandAccess::Desktop::other:
        where = QStringLiteral("A desktop whose portal offers global shortcuts (KDE Plasma 5.27 or later, GNOME 48 or "
                               "later) lets it see your shortcut everywhere. Otherwise, ");
        break;
    }
    return lead + where + QStringLiteral("you can let Tavlo read your keyboards: ") + inputGroupHowTo();
}

QString Permissions::waylandTypingText(const WaylandAccess& access)
{
    if (access.typing && access.desktop == WaylandAccess::Desktop::wlroots)
        return QStringLiteral("Tavlo types into Wayland apps through your desktop's virtual keyboard.");
    if (access.typing)
        return QStringLiteral("Tavlo types into Wayland apps through the desktop portal's remote desktop (keyboard "
                              "only), as you allowed.");
    if (access.desktop == WaylandAccess::Desktop::wlroots && access.typingProblem.isEmpty())
        return QStringLiteral("Your desktop offers no virtual keyboard to Tavlo, so Tavlo types only into X11 apps.");
    if (!access.typingProblem.isEmpty())
        return access.typingProblem;
    return QStringLiteral("Typing into Wayland apps needs your consent to the desktop portal's remote desktop "
                          "(keyboard only), which your desktop asks for once. Until it is given, Tavlo types only into "
                          "X11 apps.");
}

QString Permissions::waylandAccessibilityText(const WaylandAccess& access)
{
    return waylandShortcutText(access) + u' ' + waylandTypingText(access);
}

void Permissions::startPolling(std::function<void()> onChange)
{
    m_timer = Env::scheduler().every(kPollSeconds, [this, onChange = std::move(onChange)] {
        const bool microphone = m_microphone;
        const bool accessibility = m_accessibility;
        readFacts();
        if ((microphone != m_microphone || accessibility != m_accessibility) && onChange)
            onChange();
        emit changed();
    });
}

void Permissions::stopPolling()
{
    m_timer.cancel();
}

QList<Permissions::SettingsProgram> Permissions::soundSettingsPrograms(const QString& currentDesktop)
{
    static const QList<SettingsProgram> known = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}, {QStringLiteral("GNOME"), QStringLiteral("Unity")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}, {QStringLiteral("KDE")}},
        {QStringLiteral("systemsettings5"), {QStringLiteral("kcm_pulseaudio")}, {QStringLiteral("KDE")}},
        {QStringLiteral("cinnamon-settings"), {QStringLiteral("sound")}, {QStringLiteral("X-Cinnamon")}},
        {QStringLiteral("mate-volume-control"), {}, {QStringLiteral("MATE")}},
        // pavucontrol's fourth tab is the input devices.
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}, {}},
        {QStringLiteral("pavucontrol-qt"), {QStringLiteral("--tab=4")}, {}},
    };
    const QStringList desktops = currentDesktop.split(u':', Qt::SkipEmptyParts);
    QList<SettingsProgram> ordered;
    for (const SettingsProgram& program : known) {
        if (belongsTo(program, desktops))
            ordered.append(program);
    }
    for (const SettingsProgram& program : known) {
        if (program.desktops.isEmpty())
            ordered.append(program);
    }
    for (const SettingsProgram& program : known) {
        if (!ordered.contains(program))
            ordered.append(program);
    }
    return ordered;
}

void Permissions::requestMicrophone()
{
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    for (const SettingsProgram& program : soundSettingsPrograms(desktop)) {
        const QString path = m_launcher.find ? m_launcher.find(program.name) : QString();
        if (path.isEmpty())
            continue;
        if (m_launcher.start && m_launcher.start(path, program.arguments))
            break;
        Log::line(QStringLiteral("could not start %1 for the sound settings").arg(program.name));
    }
    // A sound server that came up in the meantime counts at once; a grant made in the settings
    // program is seen by the next poll.
    refresh();
}

void Permissions::requestAccessibility()
{
    m_accessibilityRequestedAt = Env::clock().now();
    if (Accessibility* accessibility = Platform::current().accessibility)
        accessibility->requestAccess();
    if (m_waylandAsk)
        m_waylandAsk();
    refresh();
}

void Permissions::relaunch(std::optional<QString> executable, const ProgramLauncher& launcher)
{
    const QString program = executable.value_or(QCoreApplication::applicationFilePath());
    const QStringList arguments = {QStringLiteral("--relaunch-after"), QString::number(QCoreApplication::applicationPid())};
    if (!launcher.start || !launcher.start(program, arguments))
        Log::line(QStringLiteral("could not start %1 to relaunch; quitting anyway").arg(program));
    QCoreApplication::quit();
}
