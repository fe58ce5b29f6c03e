#include "audio/AudioDevices.h"

#include "platform/Platform.h"

QList<AudioDevices::Device> AudioDevices::inputDevices()
{
    QList<Device> out;
    Audio* audio = Platform::current().audio;
    if (!audio)
        return out;
    for (const AudioDevice& device : audio->inputDevices()) {
        if (device.id.isEmpty())
            continue;
        out.append({device.id, device.name.isEmpty() ? device.id : device.name, device.isDefault});
    }
    return out;
}

std::optional<QString> AudioDevices::deviceID(const QString& uid)
{
    if (uid.isEmpty())
        return std::nullopt;
    for (const Device& device : inputDevices()) {
        if (device.uid == uid)
            return device.uid;
    }
    return std::nullopt;
}
