#pragma once

#include "platform/KeyEvents.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QFileSystemWatcher;

// The keyboards' own devices (/dev/input/event*), read directly. In a Wayland session this is the
// one place Tavlo sees a modifier key held alone in any window: the desktop portal binds only key
// shortcuts, and XWayland sees no key pressed in a native window. Reading them needs the user in
// the `input` group, which lets every program of the user read every key typed, so it is something
// the user turns on, never a default.
//
// Every device under the directory that reports letter keys is read (keyboards, not mice or power
// buttons). Its records (struct input_event) become KeyEvents in the platform's vocabulary: key
// positions as virtual key codes, modifiers as flag bits, a kernel auto-repeat (value 2) as a
// repeat of the held key, never a new press. The keyboards are merged: a key is down while any
// keyboard holds it, so Ctrl held on a laptop and tapped on a USB keyboard stays held. A keyboard
// plugged in later is picked up when the directory changes; one that goes away (read error or end
// of file) lets go of every key it held, reported as releases so a hold ends. After the kernel
// dropped records (SYN_DROPPED) the device's held keys are read back from it.
//
// Own synthetic keys: keys Tavlo posts never come from a physical keyboard, so a physical
// keyboard's records are always the user's. A device whose name marks it as ours is never read.
// Keys that other programs inject (the compositor's remote-desktop bridge, a key remapper's uinput
// keyboard) arrive on virtual devices, which are read as the user's except while we are posting:
// from postingNow() until a short settle time later, a virtual device's presses, and its releases
// of keys the user does not hold, are ours (reported with `synthetic` set, changing nothing held).
// A remapper's key typed in that fraction of a second is the price; its releases of held keys still
// count, so nothing stays held.
//
// Records are read on the main thread when a device's descriptor is readable (never blocking).
// Main thread only; the observer is called synchronously, and its answer is ignored: a device's
// keys cannot be withheld from other applications without taking the whole keyboard.
class EvdevKeyboards final : public QObject {
    Q_OBJECT
public:
    // What a device node is, as far as reading it goes.
    struct DeviceInfo {
        QString name;
        bool keyboard = false;   // reports key events, letter keys among them
        bool isVirtual = false;  // made by a program (uinput), not a device the kernel found
    };

    // The kernel as this class uses it; tests hand in pipes and describe them.
    struct Devices {
        // Opens a device node for reading without blocking: the descriptor, or -errno.
        std::function<int(const QString& path)> open;
        // What the open device is; nothing when it cannot be asked.
        std::function<std::optional<DeviceInfo>(int fd, const QString& path)> identify;
        // The keys (evdev codes) the device holds now; nothing when it cannot tell.
        std::function<std::optional<std::set<int>>(int fd)> keysDown;

        static Devices system();
    };

    enum class State {
        stopped,     // not asked to read
        reading,     // at least one keyboard is read
        noAccess,    // device nodes exist but may not be opened: the user is not in the input group
        noKeyboard,  // nothing that looks like a keyboard (or no device directory)
    };

    // How long after the last posted key a virtual device's keys are taken for ours.
    static constexpr double kPostingSettleSeconds = 0.5;

    explicit EvdevKeyboards(QString directory = QStringLiteral("/dev/input"), Devices devices = Devices::system(),
                            QObject* parent = nullptr);
    ~EvdevKeyboards() override;

    // Opens every keyboard and watches the directory. Returns whether any keyboard is read; the
    // state says why not. Calling it again replaces the observer and looks again.
    bool start(KeyEvents::Observer observer);
    // Closes every device; keys held are forgotten without reports.
    void stop();
    State state() const { return m_state; }
    bool isReading() const { return m_state == State::reading; }

    // Opens keyboards that appeared and forgets nodes that vanished (the directory watcher calls
    // it; so may anyone who knows the devices changed).
    void rescan();

    // We are about to post a synthetic key (see above).
    void postingNow();

    // Keys held on any keyboard now, as virtual key codes, and their modifier flags.
    bool isKeyDown(int virtualKey) const;
    std::uint64_t modifierFlags() const;

    // The device names being read, for the log and tests.
    QStringList deviceNames() const;

    // Whether the user is listed in the input group without this login session having it yet
    // (added with usermod since logging in): then logging out and back in is all that is missing.
    static bool joinedInputGroupSinceLogin();

signals:
    void stateChanged();

private:
    struct Device;

    void open(const QString& path);
    void readFrom(Device& device);
    void handleRecord(Device& device, int type, int code, int value);
    void handleKey(Device& device, int code, int value);
    void resync(Device& device);
    void remove(int fd);
    void releaseAll(Device& device);
    void report(KeyEvent::Kind kind, int code, bool autoRepeat, bool synthetic);
    bool heldElsewhere(const Device& device, int code) const;
    bool isPosting() const;
    std::set<int> mergedDown() const;
    void updateState(bool sawDeniedNode);

    QString m_directory;
    Devices m_devices;
    KeyEvents::Observer m_observer;
    State m_state = State::stopped;
    bool m_started = false;
    std::map<int, std::unique_ptr<Device>> m_open;  // by descriptor
    std::set<QString> m_notKeyboards;                // nodes looked at and left closed
    QFileSystemWatcher* m_watcher = nullptr;
    std::optional<double> m_postingUntil;            // monotonic seconds
};
