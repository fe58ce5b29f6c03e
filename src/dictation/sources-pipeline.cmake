list(APPEND SOURCES
  MicrophoneRecorder.cpp
)
list(APPEND LIBS tavlo_audio)
