# Meeting notes in the desktop application: recorder, Meetings page and tray items.
list(APPEND SOURCES DesktopMeetings.cpp)
list(APPEND LIBS tavlo_meetings tavlo_ui tavlo_app)
