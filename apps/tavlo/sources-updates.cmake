# tavlo update, and the updater's dialog in the desktop application.
list(APPEND SOURCES UpdateCommand.cpp DesktopUpdates.cpp)
list(APPEND LIBS tavlo_app tavlo_updates)
