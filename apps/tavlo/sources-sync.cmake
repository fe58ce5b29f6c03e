# tavlo sync, and the sync engine's place in the desktop application.
list(APPEND SOURCES SyncCommand.cpp DesktopSync.cpp)
list(APPEND LIBS tavlo_sync)
