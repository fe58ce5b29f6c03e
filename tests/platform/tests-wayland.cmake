# Telling an X11 session from a Wayland one, and the desktop, from the environment.
list(APPEND SOURCES DesktopSessionTest.cpp)
list(APPEND LIBS tavlo_platform_linux)
