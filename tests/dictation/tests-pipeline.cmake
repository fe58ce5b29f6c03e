list(APPEND SOURCES
  MicrophoneRecorderTest.cpp
)
list(APPEND LIBS tavlo_dictation)
