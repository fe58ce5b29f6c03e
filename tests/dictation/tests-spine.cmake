list(APPEND SOURCES
  ShortcutTest.cpp
  HotkeyMonitorTest.cpp
  DictationControllerTest.cpp
  ShortcutRecorderTest.cpp
)
list(APPEND LIBS tavlo_dictation)
