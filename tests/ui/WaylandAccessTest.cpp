#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "speech/SpeechEngine.h"
#include "ui/OnboardingModel.h"
#include "ui/OnboardingView.h"
#include "ui/OnboardingWindow.h"
#include "ui/SettingsModel.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Access = Permissions::WaylandAccess;
using Desktop = Access::Desktop;

// An access with the fields the cases vary; the rest keep their defaults.
Access accessOf(Desktop desktop, bool portalShortcuts, bool keyboardDevices, bool typing, const char* shortcutProblem = "")
{
    Access access;
    access.desktop = desktop;
    access.portalShortcuts = portalShortcuts;
    access.keyboardDevices = keyboardDevices;
    access.typing = typing;
    access.shortcutProblem = QString::fromUtf8(shortcutProblem);
    return access;
}

class WaylandAccessTest : public ::testing::Test {
protected:
    WaylandAccessTest() { platform.accessibility.trusted = true; }

    void waylandSession() { permissions.setWaylandProbe([this] { return access; }); }

    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    CleanupSettings cleanup{env.settings};
    SpeechEngine engine;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    Access access;
};

TEST_F(WaylandAccessTest, InAWaylandSessionTheGrantNeedsAWayToSeeKeysAndConsentToType)
{
    struct Case {
        bool accessibilityBus;
        bool portalShortcuts;
        bool keyboardDevices;
        bool keyBindings;  // a binding of the desktop's own ran `tavlo shortcut`
        bool typing;
        bool granted;
    };
    const Case cases[] = {
        {true, true, false, false, true, true},    {true, false, true, false, true, true},
        {true, true, true, false, true, true},     {true, true, false, false, false, false},
        {true, false, false, false, true, false},  {false, true, true, false, true, false},
        {true, false, false, false, false, false}, {true, false, false, true, true, true},
        {true, false, false, true, false, false},
    };
    waylandSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.accessibilityBus << c.portalShortcuts << c.keyboardDevices << c.keyBindings
                                          << c.typing);
        platform.accessibility.trusted = c.accessibilityBus;
        access = accessOf(Desktop::kde, c.portalShortcuts, c.keyboardDevices, c.typing);
        access.keyBindings = c.keyBindings;
        permissions.refresh();
        EXPECT_EQ(permissions.accessibility(), c.granted);
        EXPECT_EQ(permissions.wayland(), access);
    }

    // Back in an X11 session, XInput and XTest through the accessibility bus's check suffice.
    platform.accessibility.trusted = true;
    permissions.setWaylandProbe({});
    EXPECT_FALSE(permissions.wayland());
    EXPECT_TRUE(permissions.accessibility());
}

TEST_F(WaylandAccessTest, AskingForTheGrantAsksTheDesktopAgainOnlyInAWaylandSession)
{
    int asked = 0;
    permissions.setWaylandProbe([this] { return access; }, [&asked] { ++asked; });
    permissions.requestAccessibility();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(platform.accessibility.accessRequests, 1) << "the accessibility bus is switched on as well";
    permissions.setWaylandProbe({}, [&asked] { ++asked; });
    permissions.requestAccessibility();
    EXPECT_EQ(asked, 1);
}

TEST_F(WaylandAccessTest, ConsentGivenWhileTheGuidePollsCountsAsAGrantChange)
{
    access = accessOf(Desktop::gnome, true, false, false);
    waylandSession();
    int changes = 0;
    permissions.startPolling([&] { ++changes; });
    env.scheduler.advance(2);
    EXPECT_EQ(changes, 0);
    access.typing = true;
    env.scheduler.advance(1);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(permissions.accessibility());
}

TEST_F(WaylandAccessTest, TextsSayWhatWorksAndWhatTheUserCanDo)
{
    struct Case {
        Access access;
        QStringList says;
        QStringList never;
    };
    const QString inputGroup = QStringLiteral("add yourself to the input group (sudo usermod -aG input $USER), then log "
                                              "out and back in");
    const QString onlyX11Keys = QStringLiteral("sees your shortcut only while an X11 app is in front");
    const QString onlyX11Typing = QStringLiteral("Until it is given, Tavlo types only into X11 apps.");
    Access gnomeWithoutShortcuts = accessOf(Desktop::gnome, false, false, false,
                                            "Your desktop's portal couldn't set up Tavlo's shortcuts.");
    gnomeWithoutShortcuts.desktopLacksShortcuts = true;
    const Case cases[] = {
        {accessOf(Desktop::kde, false, false, false), {onlyX11Keys, "KDE Plasma 5.27 or later", inputGroup, onlyX11Typing}, {"GNOME"}},
        // GNOME before 48: a custom shortcut that runs the command on key down, hands-free.
        {accessOf(Desktop::gnome, false, false, false),
         {"In GNOME Settings, open Keyboard, View and Customize Shortcuts, Custom Shortcuts, Add Shortcut",
          "Command: tavlo shortcut press hands-free\nShortcut: Ctrl+Super+H\n", "one press starts a dictation and the next one finishes it",
          "Read my keyboards directly", onlyX11Typing},
         {onlyX11Keys, "Plasma", "bindsym", "release"}},
        {accessOf(Desktop::other, false, false, true),
         {onlyX11Keys, "KDE Plasma 5.27 or later, GNOME 48 or later", inputGroup, "as you allowed"},
         {onlyX11Typing}},
        {accessOf(Desktop::gnome, true, false, false),
         {"work in every window through your desktop's global shortcuts", "A modifier key alone can't", onlyX11Typing},
         {onlyX11Keys, inputGroup}},
        {accessOf(Desktop::other, false, true, true), {"reads your keyboards directly", "as you allowed"}, {onlyX11Keys, onlyX11Typing}},
        {accessOf(Desktop::kde, false, false, false, "You declined."), {"You declined. In a Wayland session", inputGroup}, {}},
        // The GNOME text itself says that GNOME before 48 has no global shortcuts; a refusal in
        // GNOME 48's dialog is news.
        {gnomeWithoutShortcuts, {"Before version 48, GNOME lets no app see a shortcut", "Command: tavlo shortcut press hands-free"},
         {"portal couldn't"}},
        {accessOf(Desktop::gnome, false, false, false, "You declined."), {"You declined. Before version 48"}, {}},
        {accessOf(Desktop::kde, true, false, false, "Stale."), {"work in every window"}, {"Stale."}},
        // sway and its kin: the lines for their configuration until a binding ran the command.
        {accessOf(Desktop::wlroots, false, false, true),
         {"bindsym --no-repeat Ctrl+Mod4+space exec tavlo shortcut press push-to-talk\n"
          "bindsym --release Ctrl+Mod4+space exec tavlo shortcut release push-to-talk",
          "bind = CTRL SUPER, space, exec, tavlo shortcut press push-to-talk\n"
          "bindr = CTRL SUPER, space, exec, tavlo shortcut release push-to-talk",
          "tavlo shortcut --help", "Read my keyboards directly", "through your desktop's virtual keyboard"},
         {onlyX11Keys, "portal"}},
        {accessOf(Desktop::wlroots, false, false, false), {"offers no virtual keyboard"}, {"portal"}},
    };
    Access bound = accessOf(Desktop::wlroots, false, false, true);
    bound.keyBindings = true;
    EXPECT_EQ(Permissions::waylandShortcutText(bound),
              QStringLiteral("Your shortcuts work in every window through your desktop's own key bindings (tavlo shortcut)."));
    EXPECT_TRUE(Permissions::waylandShortcutText(gnomeWithoutShortcuts).startsWith(QStringLiteral("Before version 48")));
    for (const Case& c : cases) {
        const QString text = Permissions::waylandAccessibilityText(c.access);
        SCOPED_TRACE(text.toStdString());
        for (const QString& phrase : c.says)
            EXPECT_TRUE(text.contains(phrase)) << phrase.toStdString();
        for (const QString& phrase : c.never)
            EXPECT_FALSE(text.contains(phrase)) << phrase.toStdString();
        for (const char* word : {"Mac", "System Settings", "Apple", "iCloud"})
            EXPECT_FALSE(text.contains(QLatin1String(word)));
    }
}

TEST_F(WaylandAccessTest, TheGuideAndTheSettingsSayItOnlyInAWaylandSession)
{
    OnboardingModel guide(settings, permissions, engine, cleanup);
    SettingsModel settingsPage(settings, engine, permissions, nullptr, {});
    const QString x11Text = guide.steps()[1].detail;
    EXPECT_TRUE(x11Text.startsWith(QStringLiteral("Lets Tavlo notice your shortcut and type into other apps. ")));
    EXPECT_FALSE(settingsPage.accessibilityNote());
    EXPECT_TRUE(guide.steps()[1].done);

    int redraws = 0;
    QObject::connect(&guide, &OnboardingModel::changed, [&] { ++redraws; });
    access = accessOf(Desktop::kde, false, false, false);
    waylandSession();
    EXPECT_GE(redraws, 1);
    const OnboardingModel::Step step = guide.steps()[1];
    EXPECT_EQ(step.title, QStringLiteral("Accessibility"));
    EXPECT_EQ(step.detail, Permissions::waylandAccessibilityText(access));
    EXPECT_FALSE(step.done);
    EXPECT_EQ(step.accessory, OnboardingModel::Accessory::openSettings);
    EXPECT_EQ(settingsPage.accessibilityNote(), Permissions::waylandAccessibilityText(access));
    EXPECT_FALSE(settingsPage.accessibilityAllowed());
}

// Pictures of the guide in a Wayland session, for looking at by eye; written only when
// TAVLO_ONBOARDING_SHOTS names a folder.
TEST_F(WaylandAccessTest, Shots)
{
    const QString folder = qEnvironmentVariable("TAVLO_ONBOARDING_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set TAVLO_ONBOARDING_SHOTS to a folder to write the pictures";
    ASSERT_TRUE(QDir().mkpath(folder));
    QTemporaryDir dataHome;
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    platform.audio.recordingAllowed = true;
    struct Shot {
        const char* name;
        Access access;
    };
    const Shot shots[] = {
        {"wayland-kde-nothing-yet", accessOf(Desktop::kde, false, false, false)},
        {"wayland-gnome-portal-no-typing", accessOf(Desktop::gnome, true, false, false)},
        {"wayland-gnome-custom-shortcut", accessOf(Desktop::gnome, false, false, false)},
    };
    for (const Shot& shot : shots) {
        access = shot.access;
        waylandSession();
        OnboardingWindow window({settings, permissions, engine, cleanup, monitor, {}});
        window.show();
        EXPECT_TRUE(window.window()->grab().save(folder + QStringLiteral("/%1.png").arg(QLatin1String(shot.name))));
    }
    if (oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);
}

}  // namespace
