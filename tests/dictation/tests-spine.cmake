list(APPEND SOURCES
  ShortcutTest.cpp
  HotkeyMonitorTest.cpp
  DictationControllerTest.cpp
)
list(APPEND LIBS tavlo_dictation)
