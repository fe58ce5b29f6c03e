#pragma once

#include "platform/LoginItem.h"

#include <optional>

#include <QString>

// Starting Tavlo at login through the XDG autostart mechanism: an entry
// `$XDG_CONFIG_HOME/autostart/tavlo.desktop` that desktop sessions launch when the user logs in.
// Turning it on writes the entry (atomically) with the executable's path quoted by the Desktop
// Entry rules, so that a path with spaces, quotes, `$`, backslashes or `%` starts the same file;
// turning it off removes the entry. It counts as on when our entry is present and not hidden.
//
// Main thread only.
class XdgLoginItem final : public LoginItem {
public:
    // `executable` is the absolute path started at login; empty means this process's own.
    // `autostartDir` empty means the user's autostart folder.
    explicit XdgLoginItem(QString executable = {}, QString autostartDir = {});

    bool isEnabled() const override;
    bool setEnabled(bool enabled, QString* error) override;

    // The entry's full path.
    QString entryPath() const;

    // The Exec value that runs `path` with no arguments, or nothing when the path cannot be
    // written there (not absolute, or holding control characters).
    static std::optional<QString> execValue(const QString& path);

private:
    QString m_executable;
    QString m_dir;
};
