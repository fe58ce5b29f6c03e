list(APPEND SOURCES
  MeetingRecorderTest.cpp
  MeetingSummarizerTest.cpp
  MeetingTranscriptTest.cpp
)
list(APPEND LIBS tavlo_meetings tavlo_audio tavlo_storage)
