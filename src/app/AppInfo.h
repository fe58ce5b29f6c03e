#pragma once

#include <QString>

// Read-only facts about this build of the application.
namespace AppInfo {

// "1.4.2"; "0.0.0" when the build did not set one.
QString version();
// The build number, "0" when the build did not set one.
QString build();
// "Version 1.4.2 (Build 57)"
QString fullVersion();

}  // namespace AppInfo
