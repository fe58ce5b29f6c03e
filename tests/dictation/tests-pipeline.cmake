list(APPEND SOURCES
  DictationProcessorTest.cpp
  LiveTranscriberTest.cpp
  MicrophoneRecorderTest.cpp
)
list(APPEND LIBS tavlo_dictation)
