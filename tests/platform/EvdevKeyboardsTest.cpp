#include "TestSupport.h"
#include "platform/fake/FakeKeyEvents.h"
#include "platform/linux/EvdevKeyEvents.h"
#include "platform/linux/EvdevKeyboards.h"
#include "platform/linux/X11KeyMap.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <linux/input.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using Kind = KeyEvent::Kind;
using Info = EvdevKeyboards::DeviceInfo;

constexpr int kRightControl = X11KeyMap::rightControlKey;  // virtual key codes
constexpr int kLeftShift = X11KeyMap::leftShiftKey;
constexpr int kKeyA = 0;
constexpr int kKeyV = 9;

// What the observer saw, in the few fields that matter here.
struct Seen {
    Kind kind;
    int keyCode;
    std::uint64_t flags;
    bool autoRepeat = false;
    bool synthetic = false;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << "{kind " << int(seen.kind) << ", key " << seen.keyCode << ", flags 0x" << std::hex << seen.flags
               << std::dec << (seen.autoRepeat ? ", repeat" : "") << (seen.synthetic ? ", synthetic" : "") << "}";
}

// One record as the kernel writes it.
struct Record {
    int type;
    int code;
    int value;
};
Record key(int code, int value) { return {EV_KEY, code, value}; }
constexpr Record kReport{EV_SYN, SYN_REPORT, 0};

// A folder standing in for /dev/input: every device is a named pipe the test writes records into.
class EvdevKeyboardsTest : public ::testing::Test {
protected:
    EvdevKeyboardsTest()
    {
        EvdevKeyboards::Devices devices;
        devices.open = [this](const QString& path) {
            if (denied.count(QFileInfo(path).fileName()))
                return -EACCES;
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0 ? fd : -errno;
        };
        devices.identify = [this](int, const QString& path) -> std::optional<Info> {
            const auto found = infos.find(QFileInfo(path).fileName());
            if (found == infos.end())
                return std::nullopt;
            return found->second;
        };
        devices.keysDown = [this](int) { return heldAfterDrop; };
        keyboards = std::make_unique<EvdevKeyboards>(folder.path(), devices);
    }

    ~EvdevKeyboardsTest() override
    {
        keyboards.reset();
        for (const auto& [name, fd] : writers)
            ::close(fd);
    }

    // A device node; the test keeps its write end open (a pipe without one reads as unplugged).
    void plug(const QString& name, Info info)
    {
        const QString path = QDir(folder.path()).filePath(name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        writers[name] = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writers[name], 0);
        infos[name] = std::move(info);
    }

    void unplug(const QString& name)
    {
        ::close(writers[name]);
        writers.erase(name);
        QFile::remove(QDir(folder.path()).filePath(name));
    }

    void start()
    {
        keyboards->start([this](const KeyEvent& event) {
            seen.push_back({event.kind, event.keyCode, event.flags, event.autoRepeat, event.synthetic});
            return true;
        });
    }

    void write(const QString& name, const std::vector<Record>& records)
    {
        QByteArray bytes;
        for (const Record& r : records) {
            input_event event{};
            event.type = std::uint16_t(r.type);
            event.code = std::uint16_t(r.code);
            event.value = r.value;
            bytes.append(reinterpret_cast<const char*>(&event), sizeof(event));
        }
        ASSERT_EQ(::write(writers[name], bytes.constData(), std::size_t(bytes.size())), bytes.size());
    }

    // Lets the reader take what was written: a bounded wait for the expected number of events.
    std::vector<Seen> take(std::size_t count)
    {
        QDeadlineTimer deadline(5000);
        while (seen.size() < count && !deadline.hasExpired()) {
            QEventLoop loop;
            QTimer::singleShot(10, &loop, &QEventLoop::quit);
            loop.exec();
        }
        QCoreApplication::processEvents();
        return std::exchange(seen, {});
    }

    static Info keyboard(const char* name, bool isVirtual = false) { return {QString::fromLatin1(name), true, isVirtual}; }

    ScopedTestEnv env;
    QTemporaryDir folder;
    std::map<QString, Info> infos;
    std::set<QString> denied;
    std::map<QString, int> writers;
    std::optional<std::set<int>> heldAfterDrop;
    std::unique_ptr<EvdevKeyboards> keyboards;
    std::vector<Seen> seen;
};

TEST_F(EvdevKeyboardsTest, AHeldKeyIsOnePressItsRepeatsAreRepeatsAndAModifierHeldIsOneChange)
{
    plug("event0", keyboard("AT Translated Set 2 keyboard"));
    start();
    ASSERT_TRUE(keyboards->isReading());
    write("event0", {key(KEY_RIGHTCTRL, 1), kReport, key(KEY_RIGHTCTRL, 2), kReport, key(KEY_RIGHTCTRL, 2), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kRightControl, X11KeyMap::rightControl}}));
    EXPECT_TRUE(keyboards->isKeyDown(kRightControl));
    EXPECT_EQ(keyboards->modifierFlags(), X11KeyMap::rightControl);

    write("event0", {key(KEY_A, 1), kReport, key(KEY_A, 2), kReport, key(KEY_A, 2), kReport, key(KEY_A, 0), kReport,
                     key(KEY_RIGHTCTRL, 0), kReport});
    const std::uint64_t ctrl = X11KeyMap::rightControl;
    EXPECT_EQ(take(5), (std::vector<Seen>{{Kind::KeyDown, kKeyA, ctrl},
                                          {Kind::KeyDown, kKeyA, ctrl, true},
                                          {Kind::KeyDown, kKeyA, ctrl, true},
                                          {Kind::KeyUp, kKeyA, ctrl},
                                          {Kind::FlagsChanged, kRightControl, 0}}));

    // A record cut in two by the pipe is put back together.
    input_event press{};
    press.type = EV_KEY;
    press.code = KEY_LEFTSHIFT;
    press.value = 1;
    const char* bytes = reinterpret_cast<const char*>(&press);
    ASSERT_EQ(::write(writers["event0"], bytes, 5), 5);
    take(0);
    ASSERT_EQ(::write(writers["event0"], bytes + 5, sizeof(press) - 5), ssize_t(sizeof(press) - 5));
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kLeftShift, X11KeyMap::leftShift}}));
}

TEST_F(EvdevKeyboardsTest, TwoKeyboardsAreOneKeyboard)
{
    plug("event3", keyboard("Laptop keyboard"));
    plug("event7", keyboard("USB keyboard"));
    start();
    EXPECT_EQ(keyboards->deviceNames().size(), 2);

    // Ctrl held on the laptop, the same Ctrl pressed and let go on the USB keyboard: still held.
    write("event3", {key(KEY_RIGHTCTRL, 1), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kRightControl, X11KeyMap::rightControl}}));
    write("event7", {key(KEY_RIGHTCTRL, 1), kReport, key(KEY_RIGHTCTRL, 0), kReport});
    // Shift on the USB keyboard joins the laptop's Ctrl.
    write("event7", {key(KEY_LEFTSHIFT, 1), kReport});
    const std::uint64_t both = X11KeyMap::rightControl | X11KeyMap::leftShift;
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kLeftShift, both}}));
    EXPECT_TRUE(keyboards->isKeyDown(kRightControl));

    // A release from a keyboard that never pressed the key changes nothing.
    write("event7", {key(KEY_A, 0), kReport, key(KEY_LEFTSHIFT, 0), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kLeftShift, X11KeyMap::rightControl}}));
    write("event3", {key(KEY_RIGHTCTRL, 0), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kRightControl, 0}}));
}

TEST_F(EvdevKeyboardsTest, AKeyboardUnpluggedMidHoldLetsGoOfItsKeysAndOneAddedIsRead)
{
    plug("event3", keyboard("Laptop keyboard"));
    plug("event7", keyboard("USB keyboard"));
    start();
    write("event7", {key(KEY_RIGHTCTRL, 1), kReport, key(KEY_A, 1), kReport});
    EXPECT_EQ(take(2).size(), 2u);

    unplug("event7");
    EXPECT_EQ(take(2), (std::vector<Seen>{{Kind::KeyUp, kKeyA, X11KeyMap::rightControl},
                                          {Kind::FlagsChanged, kRightControl, 0}}));
    EXPECT_EQ(keyboards->modifierFlags(), 0u);
    EXPECT_EQ(keyboards->deviceNames(), QStringList{"Laptop keyboard"});
    EXPECT_EQ(keyboards->state(), EvdevKeyboards::State::reading);

    // Plugged in again under another node.
    plug("event9", keyboard("USB keyboard"));
    keyboards->rescan();
    write("event9", {key(KEY_RIGHTCTRL, 1), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kRightControl, X11KeyMap::rightControl}}));

    // The last keyboard gone: nothing to read.
    unplug("event3");
    unplug("event9");
    take(1);
    EXPECT_EQ(keyboards->state(), EvdevKeyboards::State::noKeyboard);
}

TEST_F(EvdevKeyboardsTest, KeysWePostArriveOnAVirtualDeviceAndAreNotTheUsers)
{
    plug("event2", keyboard("AT Translated Set 2 keyboard"));
    plug("event12", keyboard("xdg-desktop-portal virtual keyboard", true));
    plug("event13", keyboard("Tavlo virtual keyboard", true));
    start();
    EXPECT_FALSE(keyboards->deviceNames().contains("Tavlo virtual keyboard"));

    // The user holds Right Ctrl on the real keyboard while we paste.
    write("event2", {key(KEY_RIGHTCTRL, 1), kReport});
    take(1);
    keyboards->postingNow();
    write("event12", {key(KEY_LEFTCTRL, 1), kReport, key(KEY_V, 1), kReport, key(KEY_V, 0), kReport,
                      key(KEY_LEFTCTRL, 0), kReport});
    const std::uint64_t user = X11KeyMap::rightControl;
    EXPECT_EQ(take(4), (std::vector<Seen>{{Kind::FlagsChanged, X11KeyMap::leftControlKey, user, false, true},
                                          {Kind::KeyDown, kKeyV, user, false, true},
                                          {Kind::KeyUp, kKeyV, user, false, true},
                                          {Kind::FlagsChanged, X11KeyMap::leftControlKey, user, false, true}}));
    // The real keyboard is the user's even while we post.
    write("event2", {key(KEY_RIGHTCTRL, 0), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kRightControl, 0}}));

    // Once we stopped posting, a virtual keyboard (a key remapper's) types for the user.
    env.scheduler.advance(EvdevKeyboards::kPostingSettleSeconds + 0.1);
    write("event12", {key(KEY_LEFTSHIFT, 1), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kLeftShift, X11KeyMap::leftShift}}));
    // Its release of a key the user holds counts even while we post.
    keyboards->postingNow();
    write("event12", {key(KEY_LEFTSHIFT, 0), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kLeftShift, 0}}));
}

TEST_F(EvdevKeyboardsTest, KeysLostInTheKernelAreReadBackFromTheDevice)
{
    plug("event0", keyboard("USB keyboard"));
    start();
    write("event0", {key(KEY_RIGHTCTRL, 1), kReport, key(KEY_A, 1), kReport});
    take(2);
    // The release of Ctrl was among the records the kernel dropped; A is still down.
    heldAfterDrop = std::set<int>{KEY_A};
    write("event0", {{EV_SYN, SYN_DROPPED, 0}, key(KEY_RIGHTCTRL, 0), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kRightControl, 0}}));
    EXPECT_TRUE(keyboards->isKeyDown(kKeyA));
}

TEST_F(EvdevKeyboardsTest, StateSaysWhyNothingIsRead)
{
    struct Case {
        const char* name;
        std::vector<std::pair<QString, Info>> nodes;
        std::set<QString> denied;
        EvdevKeyboards::State state;
    };
    const Case cases[] = {
        {"no devices", {}, {}, EvdevKeyboards::State::noKeyboard},
        {"not in the input group",
         {{"event0", keyboard("AT keyboard")}, {"event1", {"Mouse", false, false}}},
         {"event0", "event1"},
         EvdevKeyboards::State::noAccess},
        {"only a mouse and a power button",
         {{"event1", {"Mouse", false, false}}, {"event4", {"Power Button", false, false}}},
         {},
         EvdevKeyboards::State::noKeyboard},
        {"a keyboard among them", {{"event1", {"Mouse", false, false}}, {"event5", keyboard("AT keyboard")}}, {"event1"},
         EvdevKeyboards::State::reading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keyboards->stop();
        for (const auto& [name, fd] : std::map<QString, int>(writers))
            unplug(name);
        for (const auto& [name, info] : c.nodes)
            plug(name, info);
        denied = c.denied;
        EXPECT_EQ(keyboards->state(), EvdevKeyboards::State::stopped);
        start();
        EXPECT_EQ(keyboards->state(), c.state);
    }
}

// The session's keyboard with the devices read behind it.
class EvdevKeyEventsTest : public EvdevKeyboardsTest {
protected:
    EvdevKeyEventsTest()
    {
        plug("event0", keyboard("AT Translated Set 2 keyboard"));
        plug("event12", keyboard("xdg-desktop-portal virtual keyboard", true));
    }

    void startObserving()
    {
        QString error;
        ASSERT_TRUE(keys.start(
            [this](const KeyEvent& event) {
                seen.push_back({event.kind, event.keyCode, event.flags, event.autoRepeat, event.synthetic});
                return true;
            },
            &error));
    }

    FakeKeyEvents inner;
    EvdevKeyEvents keys{inner, *keyboards};
};

TEST_F(EvdevKeyEventsTest, ObservationComesFromTheDevicesWhileTheyAreReadAndOnlyThen)
{
    startObserving();
    inner.flagsChanged(kRightControl, X11KeyMap::rightControl);
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kRightControl, X11KeyMap::rightControl}}));

    // Switched on while XWayland thought Ctrl held: the devices hold nothing, and say so.
    inner.flags = X11KeyMap::rightControl;
    keys.setReadingDevices(true);
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::Interrupted, 0, 0}}));
    EXPECT_EQ(keys.modifierFlags(), 0u);
    inner.flagsChanged(kRightControl, 0);  // XWayland's stale view is not heard
    write("event0", {key(KEY_LEFTSHIFT, 1), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::FlagsChanged, kLeftShift, X11KeyMap::leftShift}}));
    EXPECT_TRUE(keys.isKeyDown(kLeftShift));

    // Switched off: XWayland again, with what it holds.
    inner.flags = 0;
    keys.setReadingDevices(false);
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::Interrupted, 0, 0}}));
    inner.keyDown(kKeyA);
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::KeyDown, kKeyA, 0}}));
}

TEST_F(EvdevKeyEventsTest, KeyShortcutsTheDesktopDeliversAreNotReportedTwice)
{
    const int space = 49;
    keys.setSwallowed({{space, X11KeyMap::leftControl | X11KeyMap::leftCommand}});
    EXPECT_EQ(inner.swallowed.size(), 1u);
    keys.setReadingDevices(true);
    startObserving();
    take(0);
    keys.setKeyShortcutsDelivered(true);
    write("event0", {key(KEY_SPACE, 1), kReport, key(KEY_SPACE, 0), kReport, key(KEY_ESC, 1), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::KeyDown, 53, 0}}));
    // Without the desktop's shortcuts the devices are the only way the shortcut is seen.
    keys.setKeyShortcutsDelivered(false);
    write("event0", {key(KEY_SPACE, 1), kReport});
    EXPECT_EQ(take(1), (std::vector<Seen>{{Kind::KeyDown, space, 0}}));
}

TEST_F(EvdevKeyEventsTest, KeysPostedForUsComeBackAsOurs)
{
    keys.setReadingDevices(true);
    startObserving();
    take(0);
    EXPECT_TRUE(keys.post(kKeyV, true, X11KeyMap::leftControl));
    EXPECT_EQ(inner.posted.size(), 1);
    write("event12", {key(KEY_LEFTCTRL, 1), kReport, key(KEY_V, 1), kReport});
    const std::vector<Seen> echoed = take(2);
    ASSERT_EQ(echoed.size(), 2u);
    EXPECT_TRUE(echoed[0].synthetic && echoed[1].synthetic);
    EXPECT_EQ(keys.modifierFlags(), 0u);
}

}  // namespace
