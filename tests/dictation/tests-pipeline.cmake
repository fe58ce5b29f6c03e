list(APPEND SOURCES
  DictationProcessorTest.cpp
  MicrophoneRecorderTest.cpp
)
list(APPEND LIBS tavlo_dictation)
