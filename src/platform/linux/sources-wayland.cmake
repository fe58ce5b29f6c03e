# Which session Tavlo runs in (X11 or Wayland) and whose desktop it is.
list(APPEND SOURCES DesktopSession.cpp)
