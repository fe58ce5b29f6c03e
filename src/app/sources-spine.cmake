list(APPEND SOURCES
  AppSettings.cpp
)
list(APPEND LIBS tavlo_dictation)
