# Noticing calls and offering to take notes.
list(APPEND SOURCES
  MeetingDetector.cpp
)
list(APPEND LIBS tavlo_context)
