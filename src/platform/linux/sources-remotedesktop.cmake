# Typing into a Wayland session's windows through the desktop portal's remote desktop, and the
# frontmost application from the accessibility bus.
list(APPEND SOURCES PortalRemoteDesktop.cpp PortalKeyEvents.cpp AtspiWorkspace.cpp X11LayoutKeys.cpp)
