list(APPEND SOURCES
  HotkeyAction.cpp
  ModifierKeys.cpp
  Shortcut.cpp
  ShortcutRecorder.cpp
  HotkeyMonitor.cpp
)
list(APPEND SOURCES
  DictationController.cpp
)
