#pragma once

#include "app/UpdateService.h"

class DictationController;
class MeetingControl;

// The updater of the desktop application, whose interactive check answers in a dialog. It lives as
// long as the application object (its parent), so the windows that show it never outlive it. Give
// it to the settings pages and the tray icon, then call start().
UpdateService* makeDesktopUpdates(DictationController* dictation, MeetingControl* meetings = nullptr);
