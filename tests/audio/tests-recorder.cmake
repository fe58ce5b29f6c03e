list(APPEND SOURCES
  AudioDSPTest.cpp
  AudioRecorderTest.cpp
)
list(APPEND LIBS tavlo_audio)
