#include "platform/linux/EvdevKeyboards.h"

#include "base/Clock.h"
#include "base/Env.h"
#include "base/Log.h"
#include "platform/linux/X11KeyEvents.h"
#include "platform/linux/X11KeyMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <linux/input.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Keys Tavlo posts through a device of its own would carry this name; such a device is never read.
constexpr char kOwnDevicePrefix[] = "Tavlo";

constexpr std::size_t kRecordSize = sizeof(struct input_event);

bool testBit(const unsigned long* bits, int bit)
{
    constexpr int perLong = int(sizeof(unsigned long) * 8);
    return (bits[bit / perLong] >> (bit % perLong)) & 1UL;
}

// The virtual key code of an evdev key code (X key codes are evdev's plus 8).
int virtualKeyOf(int code)
{
    const unsigned xCode = unsigned(code) + 8;
    const std::optional<int> mapped = X11KeyMap::virtualKey(xCode);
    return mapped ? *mapped : X11KeyEvents::unmappedKeyBase + int(xCode);
}

}  // namespace

struct EvdevKeyboards::Device {
    int fd = -1;
    QString path;
    DeviceInfo info;
    QSocketNotifier* notifier = nullptr;
    QByteArray pending;        // a record split across reads (a pipe may do that; the kernel never)
    std::set<int> down;        // evdev codes this device holds, the user's only
    bool dropping = false;     // after SYN_DROPPED, until the next SYN_REPORT
};

EvdevKeyboards::Devices EvdevKeyboards::Devices::system()
{
    Devices devices;
    devices.open = [](const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 ? fd : -errno;
    };
    devices.identify = [](int fd, const QString& path) -> std::optional<DeviceInfo> {
        constexpr int longs = (KEY_MAX + 1 + int(sizeof(unsigned long) * 8) - 1) / int(sizeof(unsigned long) * 8);
        unsigned long types[1] = {};
        unsigned long keys[longs] = {};
        if (ioctl(fd, EVIOCGBIT(0, sizeof(types)), types) < 0)
            return std::nullopt;
        DeviceInfo info;
        char name[256] = {};
        if (ioctl(fd, EVIOCGNAME(sizeof(name) - 1), name) >= 0)
            info.name = QString::fromUtf8(name);
        if (testBit(types, EV_KEY) && ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(keys)), keys) >= 0) {
            // Letter keys tell a keyboard from a mouse, a power button or a headset's volume keys.
            info.keyboard = testBit(keys, KEY_A) && testBit(keys, KEY_Z) && testBit(keys, KEY_SPACE);
        }
        // Devices a program made through uinput live under the virtual devices in sysfs.
        const QString sysfs = QStringLiteral("/sys/class/input/%1/device").arg(QFileInfo(path).fileName());
        info.isVirtual = QFileInfo(sysfs).canonicalFilePath().startsWith(QStringLiteral("/sys/devices/virtual/"));
        return info;
    };
    devices.keysDown = [](int fd) -> std::optional<std::set<int>> {
        unsigned long bits[(KEY_MAX + 1 + sizeof(unsigned long) * 8 - 1) / (sizeof(unsigned long) * 8)] = {};
        if (ioctl(fd, EVIOCGKEY(sizeof(bits)), bits) < 0)
            return std::nullopt;
        std::set<int> down;
        for (int code = 0; code <= KEY_MAX; ++code) {
            if (testBit(bits, code))
                down.insert(code);
        }
        return down;
    };
    return devices;
}

EvdevKeyboards::EvdevKeyboards(QString directory, Devices devices, QObject* parent)
    : QObject(parent), m_directory(std::move(directory)), m_devices(std::move(devices))
{
}

EvdevKeyboards::~EvdevKeyboards()
{
    stop();
}

bool EvdevKeyboards::start(KeyEvents::Observer observer)
{
    m_observer = std::move(observer);
    m_started = true;
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &EvdevKeyboards::rescan);
    }
    if (m_watcher->directories().isEmpty() && QFileInfo(m_directory).isDir())
        m_watcher->addPath(m_directory);
    rescan();
    return isReading();
}

void EvdevKeyboards::stop()
{
    m_started = false;
    m_observer = nullptr;
    delete m_watcher;
    m_watcher = nullptr;
    for (auto& [fd, device] : m_open) {
        delete device->notifier;
        ::close(fd);
    }
    m_open.clear();
    m_notKeyboards.clear();
    if (m_state != State::stopped) {
        m_state = State::stopped;
        emit stateChanged();
    }
}

void EvdevKeyboards::rescan()
{
    if (!m_started)
        return;
    const QDir directory(m_directory);
    const QStringList nodes = directory.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name);
    std::set<QString> present;
    for (const QString& node : nodes)
        present.insert(directory.filePath(node));

    // A node that vanished may come back as another device under the same name.
    for (auto it = m_notKeyboards.begin(); it != m_notKeyboards.end();)
        it = present.count(*it) ? std::next(it) : m_notKeyboards.erase(it);
    std::set<QString> reading;
    for (const auto& [fd, device] : m_open)
        reading.insert(device->path);

    bool denied = false;
    for (const QString& path : present) {
        if (reading.count(path) || m_notKeyboards.count(path))
            continue;
        const int fd = m_devices.open(path);
        if (fd < 0) {
            denied = denied || fd == -EACCES || fd == -EPERM;
            continue;
        }
        const std::optional<DeviceInfo> info = m_devices.identify(fd, path);
        if (!info || !info->keyboard || info->name.startsWith(QLatin1String(kOwnDevicePrefix))) {
            ::close(fd);
            m_notKeyboards.insert(path);
            continue;
        }
        auto device = std::make_unique<Device>();
        device->fd = fd;
        device->path = path;
        device->info = *info;
        device->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(device->notifier, &QSocketNotifier::activated, this, [this, fd] {
            if (const auto found = m_open.find(fd); found != m_open.end())
                readFrom(*found->second);
        });
        Log::line(QStringLiteral("keyboard devices: reading %1 (%2)").arg(info->name, path));
        m_open.emplace(fd, std::move(device));
    }
    updateState(denied);
}

void EvdevKeyboards::updateState(bool sawDeniedNode)
{
    State state = State::noKeyboard;
    if (!m_started)
        state = State::stopped;
    else if (!m_open.empty())
        state = State::reading;
    else if (sawDeniedNode)
        state = State::noAccess;
    if (state != m_state) {
        m_state = state;
        emit stateChanged();
    }
}

void EvdevKeyboards::readFrom(Device& device)
{
    const int fd = device.fd;
    char buffer[64 * kRecordSize];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // ENODEV once the keyboard is unplugged; the end of the stream for a pipe.
            remove(fd);
            return;
        }
        device.pending.append(buffer, int(got));
        const std::size_t whole = std::size_t(device.pending.size()) / kRecordSize * kRecordSize;
        std::vector<input_event> records(whole / kRecordSize);
        if (whole == 0)
            continue;  // only part of a record so far (memcpy must not get the empty vector's null)
        std::memcpy(records.data(), device.pending.constData(), whole);
        device.pending.remove(0, int(whole));
        for (const input_event& record : records) {
            handleRecord(device, record.type, record.code, record.value);
            // The observer may have stopped us, or the device went meanwhile.
            if (!m_open.count(fd))
                return;
        }
    }
}

void EvdevKeyboards::handleRecord(Device& device, int type, int code, int value)
{
    if (type == EV_SYN && code == SYN_DROPPED) {
        device.dropping = true;
        return;
    }
    if (device.dropping) {
        // Everything up to the next report belongs to the lost batch.
        if (type == EV_SYN && code == SYN_REPORT) {
            device.dropping = false;
            resync(device);
        }
        return;
    }
    if (type == EV_KEY)
        handleKey(device, code, value);
}

bool EvdevKeyboards::isPosting() const
{
    return m_postingUntil && Env::clock().monotonic() <= *m_postingUntil;
}

void EvdevKeyboards::postingNow()
{
    m_postingUntil = Env::clock().monotonic() + kPostingSettleSeconds;
}

bool EvdevKeyboards::heldElsewhere(const Device& device, int code) const
{
    for (const auto& [fd, other] : m_open) {
        if (other.get() != &device && other->down.count(code))
            return true;
    }
    return false;
}

void EvdevKeyboards::handleKey(Device& device, int code, int value)
{
    const bool held = device.down.count(code) > 0;
    if (device.info.isVirtual && isPosting() && (value != 0 || !held)) {
        if (value != 2)
            report(value ? KeyEvent::Kind::KeyDown : KeyEvent::Kind::KeyUp, code, false, true);
        return;
    }
    switch (value) {
    case 0:
        if (!held)
            return;  // pressed before we looked, or ours
        device.down.erase(code);
        if (!heldElsewhere(device, code))
            report(KeyEvent::Kind::KeyUp, code, false, false);
        return;
    case 1:
    case 2: {
        // A second keyboard pressing a key another already holds repeats it, as the kernel's own
        // repeat does: neither is a new press.
        const bool repeat = value == 2 || held || heldElsewhere(device, code);
        if (value == 2 && !held)
            return;  // a repeat of a key pressed before we looked
        device.down.insert(code);
        report(KeyEvent::Kind::KeyDown, code, repeat, false);
        return;
    }
    default:
        return;
    }
}

void EvdevKeyboards::report(KeyEvent::Kind kind, int code, bool autoRepeat, bool synthetic)
{
    const int virtualKey = virtualKeyOf(code);
    const bool modifier = X11KeyMap::isModifierKey(virtualKey);
    if (modifier && autoRepeat)
        return;  // a held modifier is one flags change, not a stream of them
    if (!m_observer)
        return;
    KeyEvent event;
    event.kind = modifier ? KeyEvent::Kind::FlagsChanged : kind;
    event.keyCode = virtualKey;
    event.flags = modifierFlags();
    event.autoRepeat = autoRepeat;
    event.synthetic = synthetic;
    // A copy: the observer may stop us (and drop itself) while it runs.
    KeyEvents::Observer observer = m_observer;
    observer(event);
}

void EvdevKeyboards::resync(Device& device)
{
    const int fd = device.fd;
    const std::optional<std::set<int>> now = m_devices.keysDown ? m_devices.keysDown(fd) : std::nullopt;
    if (!now) {
        releaseAll(device);
        return;
    }
    // Only keys the user pressed count as held: a key down now but never seen pressed may be ours.
    const std::set<int> before = device.down;
    for (int code : before) {
        if (!now->count(code) && m_open.count(fd))
            handleKey(device, code, 0);
    }
}

void EvdevKeyboards::releaseAll(Device& device)
{
    const int fd = device.fd;
    const std::set<int> held = device.down;
    for (int code : held) {
        if (!m_open.count(fd))
            return;
        handleKey(device, code, 0);
    }
}

void EvdevKeyboards::remove(int fd)
{
    const auto found = m_open.find(fd);
    if (found == m_open.end())
        return;
    Device& device = *found->second;
    Log::line(QStringLiteral("keyboard devices: %1 went away").arg(device.info.name));
    device.notifier->setEnabled(false);
    releaseAll(device);
    // The observer may have stopped us while the keys were let go.
    const auto still = m_open.find(fd);
    if (still == m_open.end())
        return;
    still->second->notifier->deleteLater();
    ::close(fd);
    m_open.erase(still);
    updateState(false);
}

std::set<int> EvdevKeyboards::mergedDown() const
{
    std::set<int> down;
    for (const auto& [fd, device] : m_open)
        down.insert(device->down.begin(), device->down.end());
    return down;
}

bool EvdevKeyboards::isKeyDown(int virtualKey) const
{
    for (int code : mergedDown()) {
        if (virtualKeyOf(code) == virtualKey)
            return true;
    }
    return false;
}

std::uint64_t EvdevKeyboards::modifierFlags() const
{
    std::uint64_t flags = 0;
    for (int code : mergedDown())
        flags |= X11KeyMap::modifierBit(virtualKeyOf(code));
    return flags;
}

QStringList EvdevKeyboards::deviceNames() const
{
    QStringList names;
    for (const auto& [fd, device] : m_open)
        names << device->info.name;
    return names;
}

bool EvdevKeyboards::joinedInputGroupSinceLogin()
{
    const group* input = getgrnam("input");
    const passwd* user = getpwuid(getuid());
    if (!input || !user)
        return false;
    const gid_t inputGid = input->gr_gid;
    bool listed = user->pw_gid == inputGid;
    for (char** member = input->gr_mem; member && *member && !listed; ++member)
        listed = std::strcmp(*member, user->pw_name) == 0;
    if (!listed)
        return false;
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(std::max(count, 0)));
    if (count > 0 && getgroups(count, groups.data()) < 0)
        return false;
    return getegid() != inputGid && std::find(groups.begin(), groups.end(), inputGid) == groups.end();
}
