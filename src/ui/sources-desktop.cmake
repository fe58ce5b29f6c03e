# The tray icon of the running application.
list(APPEND SOURCES TrayIcon.cpp)
list(APPEND LIBS tavlo_dictation Qt6::Widgets)
