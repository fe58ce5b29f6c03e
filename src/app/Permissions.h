#pragma once

#include "base/Scheduler.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the operating system lets Tavlo do, and the ways to ask for more. Two grants are needed:
// the microphone (the sound server accepts a recording stream from us) and accessibility (the X
// server offers XInput2 and XTest and the desktop's accessibility bus answers, so the shortcut is
// seen everywhere and text can be typed into other applications). A third capability, the system's
// own on-device language model, is optional; Linux has none, so it reads false there.
//
// The facts change only through refresh(), which re-reads them from the installed platform and
// then announces `changed`. While the setup guide shows, startPolling() refreshes once a second and
// runs its action when either grant changed, so that a grant given in the desktop's settings takes
// effect at once.
//
// In a Wayland session the X server Tavlo talks to (XWayland) sees no key pressed in a native
// Wayland window and types into none, so there the accessibility grant also needs a way to see the
// shortcut (the desktop portal's global shortcuts, or reading the keyboards' devices as a member of
// the `input` group) and the portal's remote-desktop consent for typing. Those facts come from a
// WaylandProbe installed at start; without one (an X11 session) nothing of this applies.
//
// Other programs (the desktop's sound settings, the relaunched application) are started through a
// ProgramLauncher: found on the search path, started detached with a fixed argument list, never
// through a shell. Tests hand in one that records instead.
//
// Main thread only. One shared instance lives for the whole run.
class Permissions : public QObject {
    Q_OBJECT
public:
    struct ProgramLauncher {
        // The full path of an executable found on the search path, or empty.
        std::function<QString(const QString& name)> find;
        // Starts `program` detached with exactly these arguments; false when it could not start.
        std::function<bool(const QString& program, const QStringList& arguments)> start;

        // The real search path and process start.
        static ProgramLauncher system();
    };

    // A program that shows the microphone's settings, and how to open it at that page.
    struct SettingsProgram {
        QString name;           // looked up on the search path
        QStringList arguments;  // fixed
        QStringList desktops;   // the XDG_CURRENT_DESKTOP names it belongs to; empty for any desktop
        bool operator==(const SettingsProgram&) const = default;
    };

    // What a Wayland session lets Tavlo do beyond what XWayland gives.
    struct WaylandAccess {
        // `wlroots`: sway, Hyprland and the like, which bind keys only in their own configuration.
        enum class Desktop { gnome, kde, wlroots, other };
        Desktop desktop = Desktop::other;
        bool portalShortcuts = false;  // the shortcuts are bound through the portal's global shortcuts
        bool keyboardDevices = false;  // the shortcuts are read from the keyboards' devices
        bool typing = false;           // keys reach Wayland apps: the portal's remote-desktop consent
                                       // (keyboard) is given, or the compositor's virtual keyboard is ours
        // Why the portal's global shortcuts are not bound (the user declined, no portal), in
        // words for the user; empty when nothing went wrong or nothing was asked.
        QString shortcutProblem;
        // The desktop has no global shortcuts to offer (GNOME before 48): shortcutProblem then says
        // only that.
        bool desktopLacksShortcuts = false;
        // Why typing through the portal is not possible (the user declined, no portal), likewise.
        QString typingProblem;
        // Reading the keyboards' devices: off unless the user turned it on; when on, whether it
        // works (then keyboardDevices is true too) or what stands in the way.
        enum class KeyboardReading {
            off,
            reading,
            notInInputGroup,  // the devices may not be opened
            needsNewLogin,    // the user joined the input group after this login began
            noKeyboard,       // nothing that looks like a keyboard
        };
        KeyboardReading keyboardReading = KeyboardReading::off;
        // The keys the desktop bound to hold to talk, in its words ("Meta+Ctrl+Space"); empty
        // until it says.
        QString pushToTalkKeys;
        // A key binding in the desktop's own configuration ran `tavlo shortcut` (once is enough:
        // it is remembered under kKeyBindingSeenKey).
        bool keyBindings = false;
        bool operator==(const WaylandAccess&) const = default;
    };
    // The stored switch (off when absent) that lets Tavlo read the keyboards' devices in a Wayland
    // session; the settings' Permissions section offers it there.
    static constexpr const char* kReadKeyboardsKey = "wayland.readKeyboards";
    // Set once a key binding of the desktop's own configuration reached Tavlo (`tavlo shortcut`).
    static constexpr const char* kKeyBindingSeenKey = "wayland.keyBindingSeen";
    using WaylandProbe = std::function<WaylandAccess()>;

    // The process-wide instance, created (and refreshed) on first use.
    static Permissions& shared();

    // Refreshes once at creation.
    explicit Permissions(ProgramLauncher launcher = ProgramLauncher::system());
    ~Permissions() override;

    bool microphone() const { return m_microphone; }
    bool accessibility() const { return m_accessibility; }
    // The system's on-device language model can answer (never on Linux).
    bool appleIntelligence() const { return m_appleIntelligence; }
    // The Wayland facts as last read; empty in an X11 session.
    const std::optional<WaylandAccess>& wayland() const { return m_wayland; }
    // Marks this a Wayland session: `probe` is read at every refresh from now on (an empty probe
    // makes it X11 again), and `ask` runs when the user asks for the accessibility grant (it asks
    // the desktop again for what is missing). Refreshes.
    void setWaylandProbe(WaylandProbe probe, std::function<void()> ask = {});
    // What the accessibility grant means in a Wayland session: what works and, where something
    // does not, what the user can do. One sentence group for the shortcut (where it speaks of
    // reading the keyboards: how to join the input group, and that every program of the user can
    // then read every key typed), one for typing.
    static QString waylandShortcutText(const WaylandAccess& access);
    static QString waylandTypingText(const WaylandAccess& access);
    // Both, for the setup guide's step and the settings' row.
    static QString waylandAccessibilityText(const WaylandAccess& access);
    // When the user last asked for the accessibility grant here (wall-clock seconds).
    std::optional<double> accessibilityRequestedAt() const { return m_accessibilityRequestedAt; }

    // Re-reads every fact, then announces `changed`.
    void refresh();

    // Refreshes every second from now on (replacing earlier polling); `onChange` runs after a tick
    // in which the microphone or the accessibility grant changed. Every tick announces `changed`,
    // so that time-dependent texts (the relaunch hint) are looked at again.
    void startPolling(std::function<void()> onChange);
    void stopPolling();
    bool isPolling() const { return m_timer.isActive(); }

    // Opens the desktop's sound settings at the input devices when one of the known programs is
    // installed; otherwise there is nothing to open and the grant is simply checked again.
    void requestMicrophone();
    // Switches the desktop's accessibility support on (one click grants it where the X server has
    // the input extensions), remembers when, and checks again.
    void requestAccessibility();

    // The known sound-settings programs, the current desktop's own first (`currentDesktop` is the
    // XDG_CURRENT_DESKTOP value, names separated by ':'), then the ones for any desktop, then the
    // rest in their fixed order.
    static QList<SettingsProgram> soundSettingsPrograms(const QString& currentDesktop);

    // Starts a new copy of the application (`executable`, or this one's own file) with
    // "--relaunch-after <this process id>", so that it waits for this process to end, and quits
    // this application through the event loop so that the quit steps run. The application quits
    // even when the new copy could not be started (the user then opens it by hand).
    static void relaunch(std::optional<QString> executable = std::nullopt,
                         const ProgramLauncher& launcher = ProgramLauncher::system());

signals:
    void changed();

private:
    void readFacts();

    ProgramLauncher m_launcher;
    bool m_microphone = false;
    bool m_accessibility = false;
    bool m_appleIntelligence = false;
    std::optional<double> m_accessibilityRequestedAt;
    WaylandProbe m_waylandProbe;
    std::function<void()> m_waylandAsk;
    std::optional<WaylandAccess> m_wayland;
    Timer m_timer;
};
