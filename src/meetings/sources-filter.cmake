list(APPEND SOURCES
  TranscriptNoiseFilter.cpp
)
