# The tray menu's meeting items over the meeting recorder.
list(APPEND SOURCES RecorderMeetingControl.cpp)
list(APPEND LIBS tavlo_meetings)
