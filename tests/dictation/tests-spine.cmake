list(APPEND SOURCES
  ShortcutTest.cpp
  HotkeyMonitorTest.cpp
)
list(APPEND LIBS tavlo_dictation)
