#include "DesktopKeyboards.h"
#include "TestSupport.h"
#include "app/AppSettings.h"
#include "app/Permissions.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "dictation/HotkeyMonitor.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/PortalGlobalShortcuts.h"
#include "speech/SpeechEngine.h"
#include "ui/SettingsPage.h"

#include <QCheckBox>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <linux/input.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Access = Permissions::WaylandAccess;
using Desktop = Access::Desktop;
using Reading = Access::KeyboardReading;

const QString kJoin = QStringLiteral("sudo usermod -aG input $USER), then log out and back in");
const QString kGrants = QStringLiteral("Every program you run can then read every key you type");

TEST(KeyboardReadingTexts, SayWhatTheInputGroupGrantsHowToJoinAndWhatStandsInTheWay)
{
    struct Case {
        const char* name;
        bool portal;
        bool devices;
        Reading reading;
        QStringList says;
        QStringList never;
    };
    const Case cases[] = {
        {"nothing yet", false, false, Reading::off,
         {"you can let Tavlo read your keyboards", kJoin, kGrants, "turn on \u201cRead my keyboards directly\u201d"},
         {}},
        {"switched on outside the group", false, false, Reading::notInInputGroup,
         {"aren't in the input group", kJoin, kGrants},
         {"turn on"}},
        {"joined since login", false, false, Reading::needsNewLogin, {"log out and back in"}, {"usermod", "turn on"}},
        {"no keyboard", false, false, Reading::noKeyboard, {"finds no keyboard"}, {"usermod"}},
        {"reading", false, true, Reading::reading, {"reads your keyboards directly"}, {"usermod", "X11 app"}},
        {"portal and reading", true, true, Reading::reading,
         {"global shortcuts", "for a modifier key held alone"},
         {"usermod", "can't be a shortcut"}},
        {"portal, reading off", true, false, Reading::off, {"A modifier key alone can't be a shortcut there."}, {"usermod"}},
        {"portal, switched on outside the group", true, false, Reading::notInInputGroup,
         {"can't be a shortcut there. Tavlo can't read your keyboards", kJoin, kGrants},
         {"X11 app"}},
    };
    for (const Case& c : cases) {
        Access access;
        access.desktop = Desktop::kde;
        access.portalShortcuts = c.portal;
        access.keyboardDevices = c.devices;
        access.keyboardReading = c.reading;
        const QString text = Permissions::waylandShortcutText(access);
        SCOPED_TRACE(std::string(c.name) + ": " + text.toStdString());
        for (const QString& phrase : c.says)
            EXPECT_TRUE(text.contains(phrase)) << phrase.toStdString();
        for (const QString& phrase : c.never)
            EXPECT_FALSE(text.contains(phrase)) << phrase.toStdString();
    }
}

// The application's side: the user's switch, the grant's facts, and a modifier held alone on a
// keyboard device reaching the hotkey monitor. The devices are named pipes in a folder.
class KeyboardDevicesTest : public ::testing::Test {
protected:
    KeyboardDevicesTest()
    {
        devices.open = [this](const QString& path) {
            if (denied)
                return -EACCES;
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0 ? fd : -errno;
        };
        devices.identify = [](int, const QString&) {
            return std::optional<EvdevKeyboards::DeviceInfo>({QStringLiteral("USB keyboard"), true, false});
        };
        devices.keysDown = [](int) { return std::nullopt; };
        const QString path = QDir(folder.path()).filePath(QStringLiteral("event4"));
        EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~KeyboardDevicesTest() override { ::close(writer); }

    Access facts(const KeyboardDevices& keyboards)
    {
        Access access;
        keyboards.describe(access);
        return access;
    }

    void press(int code, int value)
    {
        input_event records[2] = {};
        records[0].type = EV_KEY;
        records[0].code = std::uint16_t(code);
        records[0].value = value;
        records[1].type = EV_SYN;
        ASSERT_EQ(::write(writer, records, sizeof(records)), ssize_t(sizeof(records)));
    }

    // A bounded wait for the reader to take the records, then the reports it posted.
    void settle(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            env.scheduler.runPending();
            if (done())
                return;
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

    ScopedTestEnv env;
    FakePlatform platform;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    PortalGlobalShortcuts portal{QDBusConnection(QStringLiteral("none")), QStringLiteral("org.example.none")};
    QTemporaryDir folder;
    EvdevKeyboards::Devices devices;
    bool denied = false;
    int writer = -1;
};

TEST_F(KeyboardDevicesTest, TheSwitchOpensTheKeyboardsAndAModifierHeldAloneReachesTheMonitor)
{
    KeyboardDevices keyboards(platform.keys, portal, permissions, folder.path(), devices);
    Platform installed = Platform::current();
    installed.keyEvents = &keyboards.keyEvents();
    Platform::install(installed);
    int refreshes = 0;
    QObject::connect(&permissions, &Permissions::changed, [&] { ++refreshes; });

    HotkeyMonitor monitor;
    monitor.setBindings({{HotkeyAction::pushToTalk, Shortcut{ModifierKeys(ModifierKeys::rightControl), std::nullopt, std::nullopt}}});
    std::vector<std::pair<HotkeyAction, HotkeyPhase>> reports;
    monitor.onHotkey = [&](HotkeyAction action, HotkeyPhase phase) { reports.emplace_back(action, phase); };
    ASSERT_TRUE(monitor.start());
    EXPECT_EQ(facts(keyboards).keyboardReading, Reading::off) << "off unless the user turns it on";

    env.settings.set(QString::fromLatin1(Permissions::kReadKeyboardsKey), true);
    EXPECT_GE(refreshes, 1);
    EXPECT_EQ(facts(keyboards).keyboardReading, Reading::reading);
    EXPECT_TRUE(facts(keyboards).keyboardDevices);

    press(KEY_RIGHTCTRL, 1);
    press(KEY_RIGHTCTRL, 2);
    press(KEY_RIGHTCTRL, 0);
    settle([&] { return reports.size() >= 2; });
    EXPECT_EQ(reports, (std::vector<std::pair<HotkeyAction, HotkeyPhase>>{{HotkeyAction::pushToTalk, HotkeyPhase::pressed},
                                                                          {HotkeyAction::pushToTalk, HotkeyPhase::released}}));

    env.settings.set(QString::fromLatin1(Permissions::kReadKeyboardsKey), false);
    EXPECT_EQ(facts(keyboards).keyboardReading, Reading::off);
    EXPECT_FALSE(facts(keyboards).keyboardDevices);
    // XWayland's keys count again.
    platform.keys.flagsChanged(62, ModifierKeys::rightControl);
    env.scheduler.runPending();
    EXPECT_EQ(reports.size(), 3u);

    Platform::install(platform.platform());
}

TEST_F(KeyboardDevicesTest, DevicesThatMayNotBeOpenedSayTheInputGroupIsMissing)
{
    denied = true;
    env.settings.set(QString::fromLatin1(Permissions::kReadKeyboardsKey), true);
    KeyboardDevices keyboards(platform.keys, portal, permissions, folder.path(), devices);
    QString error;
    ASSERT_TRUE(keyboards.keyEvents().start([](const KeyEvent&) { return true; }, &error));
    const Reading reading = facts(keyboards).keyboardReading;
    // This test may run as a member of the group who has not logged in again since joining.
    EXPECT_TRUE(reading == Reading::notInInputGroup || reading == Reading::needsNewLogin);
    EXPECT_FALSE(facts(keyboards).keyboardDevices);
}

TEST(KeyboardReadingSwitch, TheSettingsOfferItByNameInAWaylandSessionOnly)
{
    ScopedTestEnv env;
    FakePlatform platform;
    HotkeyMonitor monitor;
    AppSettings settings{env.settings, &monitor};
    SpeechEngine engine;
    Permissions permissions{{[](const QString&) { return QString(); }, [](const QString&, const QStringList&) { return false; }}};
    CleanupSettings cleanup{env.settings};
    CleanupEngine cleanupEngine{&cleanup};
    SettingsPage::Dependencies d;
    d.settings = &settings;
    d.monitor = &monitor;
    d.engine = &engine;
    d.permissions = &permissions;
    d.cleanup = &cleanup;
    d.cleanupEngine = &cleanupEngine;
    d.services.showSetupGuide = [] {};
    SettingsPage page(d);
    page.resize(720, 900);
    page.show();

    const QString name = QStringLiteral("Read my keyboards directly (to hold a modifier key alone)");
    QCheckBox* readKeyboards = nullptr;
    for (QCheckBox* check : page.findChildren<QCheckBox*>()) {
        if (check->accessibleName() == name)
            readKeyboards = check;
    }
    ASSERT_TRUE(readKeyboards);
    EXPECT_FALSE(readKeyboards->isVisible()) << "an X11 session has no use for it";

    Access access;
    access.desktop = Desktop::gnome;
    access.portalShortcuts = true;
    permissions.setWaylandProbe([&access] { return access; });
    ASSERT_TRUE(readKeyboards->isVisible());
    EXPECT_FALSE(readKeyboards->isChecked());
    readKeyboards->click();
    EXPECT_EQ(env.settings.value(QString::fromLatin1(Permissions::kReadKeyboardsKey)), QVariant(true));

    // A picture of the section for looking at by eye, when TAVLO_SETTINGS_SHOTS names a folder.
    const QString folder = qEnvironmentVariable("TAVLO_SETTINGS_SHOTS");
    if (!folder.isEmpty()) {
        access.keyboardReading = Reading::notInInputGroup;
        permissions.refresh();
        QApplication::processEvents();
        QWidget* section = readKeyboards->parentWidget();
        page.ensureWidgetVisible(section);
        QApplication::processEvents();
        EXPECT_TRUE(section->grab().save(folder + QStringLiteral("/settings-wayland-read-keyboards.png")));
    }
}

}  // namespace
