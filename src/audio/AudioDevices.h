#pragma once

#include <QList>
#include <QString>

#include <optional>

// The computer's audio inputs, for the microphone choice in settings (stored by UID in
// "dictation.microphoneUID") and for finding that input again when recording starts.
// Main thread only.
namespace AudioDevices {

struct Device {
    QString uid;   // persistent identifier, stored in settings
    QString name;  // shown to the user
    bool isDefault = false;
    bool operator==(const Device&) const = default;
};

// Every input device, in the sound server's order; empty when the server cannot be asked.
QList<Device> inputDevices();

// The identifier to capture from for `uid`, or nothing when no current input has that UID
// (an unplugged microphone).
std::optional<QString> deviceID(const QString& uid);

}  // namespace AudioDevices
