# Which session Tavlo runs in (X11 or Wayland) and whose desktop it is.
list(APPEND SOURCES DesktopSession.cpp)
# Shortcuts delivered in every window of a Wayland session by the desktop portal.
list(APPEND SOURCES PortalGlobalShortcuts.cpp PortalRequest.cpp)
