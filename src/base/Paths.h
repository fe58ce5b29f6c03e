#pragma once

#include <QString>

// Where Tavlo keeps its files, following the XDG base-directory rules. The folders are not
// created here; writers create them (data folders owner-only) when they first write.
namespace Paths {

// $XDG_DATA_HOME/Corvane (default ~/.local/share/Corvane): database, "Audio", "Models".
QString dataDir();
// $XDG_CONFIG_HOME/Corvane (default ~/.config/Corvane).
QString configDir();
// $XDG_CONFIG_HOME/Corvane/settings.json
QString settingsFile();
// The user's download folder (XDG_DOWNLOAD_DIR, else ~/Downloads).
QString downloadsDir();
// $XDG_CONFIG_HOME/autostart
QString autostartDir();

// Creates `path` and its parents, and makes `path` readable by its owner only (0700).
bool makePrivateDir(const QString& path);

}  // namespace Paths
