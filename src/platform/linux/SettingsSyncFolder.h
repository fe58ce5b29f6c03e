#pragma once

#include "platform/SyncFolder.h"

// The sync folder on Linux: the folder the user chose in Settings (the setting "sync.folder",
// local to this computer), inside whatever Nextcloud, Syncthing, Dropbox or a shared drive keeps
// in step. A run of `tavlo sync --folder DIR` gives its folder instead.
//
// root() gives the chosen path whether or not it exists at the moment, so that the sync engine
// can tell "none chosen" from "chosen but missing" (an unmounted share). There is no placeholder
// mechanism to ask for downloads.
//
// The computer's name is its pretty host name (PRETTY_HOSTNAME in /etc/machine-info, which
// systemd's hostnamectl sets), else its host name, else "This computer". Main thread only.
class SettingsSyncFolder final : public SyncFolder {
public:
    SettingsSyncFolder() = default;
    explicit SettingsSyncFolder(const QString& fixedRoot) : m_fixedRoot(fixedRoot) {}

    std::optional<QString> root() const override;
    QString computerName() const override;

    // The name from a machine-info file's text and a host name, as computerName() chooses it.
    static QString computerName(const QByteArray& machineInfo, const QString& hostName);

private:
    std::optional<QString> m_fixedRoot;
};
