#pragma once

#include <QObject>
#include <QString>

#include <optional>

// The update checker and installer as the tray menu sees them: the release on offer, what they are
// doing, and the two things a user can ask of them. The application provides it over the updater;
// until it does, the menu has no update item.
//
// Main thread only. changed() is emitted on the main thread, synchronously with the change.
class UpdateControl : public QObject {
    Q_OBJECT
public:
    // failed: the last check or installation failed; a new check may be started.
    enum class Phase { idle, checking, downloading, verifying, installing, failed };

    using QObject::QObject;

    // The version of the release on offer ("1.2.3"), only when it is newer than this build.
    virtual std::optional<QString> availableVersion() const = 0;
    virtual Phase phase() const = 0;
    // What the settings say under the phase: why the last check or installation failed, what an
    // update waits for, or that updates come from the system's package manager. Empty for none.
    virtual QString statusNote() const { return {}; }

    // Checks now and tells the user what was found, whatever it is (a dialog of the updater's own).
    virtual void checkInteractively() = 0;
    // Downloads, verifies and installs the release on offer, then relaunches. Nothing when none is
    // on offer or the updater is busy.
    virtual void install() = 0;

    // Whether the updater is busy with a check or an installation (nothing new can start).
    static bool isBusy(Phase phase)
    {
        return phase == Phase::checking || phase == Phase::downloading || phase == Phase::verifying
            || phase == Phase::installing;
    }

signals:
    // The release on offer or the phase changed.
    void changed();
};
