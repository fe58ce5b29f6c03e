#pragma once

#include <QString>

#include <optional>

// The folder shared between the user's computers (a Nextcloud, Syncthing or Dropbox folder on
// Linux), and this computer's name as the user sees it. Main thread only.
class SyncFolder {
public:
    SyncFolder() = default;
    SyncFolder(const SyncFolder&) = delete;
    SyncFolder& operator=(const SyncFolder&) = delete;
    virtual ~SyncFolder() = default;

    // The root of the shared folder, or nothing while none is chosen or it is unavailable.
    virtual std::optional<QString> root() const = 0;
    // Asks the sync client to fetch a placeholder file that is not on this computer yet.
    // Returns false when there is no such mechanism.
    virtual bool requestDownload(const QString& path) { (void)path; return false; }
    virtual QString computerName() const = 0;
};
