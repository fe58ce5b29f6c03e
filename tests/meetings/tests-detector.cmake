list(APPEND SOURCES
  MeetingDetectorTest.cpp
)
# The detector is tested with the hooks the application gives it: the dictation's browser set and
# context capture.
list(APPEND LIBS tavlo_meetings tavlo_dictation)
