# Noticing calls from start-up and offering to take notes.
list(APPEND SOURCES MeetingDetection.cpp)
list(APPEND LIBS tavlo_meetings tavlo_ui tavlo_dictation)
