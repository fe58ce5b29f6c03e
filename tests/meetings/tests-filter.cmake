list(APPEND SOURCES
  TranscriptNoiseFilterTest.cpp
)
list(APPEND LIBS tavlo_meetings)
