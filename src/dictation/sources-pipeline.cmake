list(APPEND SOURCES
  DictationProcessor.cpp
  LiveTranscriber.cpp
  LiveTranscript.cpp
  MicrophoneRecorder.cpp
)
list(APPEND LIBS tavlo_audio tavlo_speech tavlo_storage tavlo_cleanup tavlo_meetings)
