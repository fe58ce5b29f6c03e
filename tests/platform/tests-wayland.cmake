# Telling an X11 session from a Wayland one, and the desktop, from the environment.
list(APPEND SOURCES DesktopSessionTest.cpp)
list(APPEND LIBS tavlo_platform_linux)

# The desktop portal's global shortcuts against a scripted portal on the test session bus, in a
# program of its own: it needs an event loop and the bus, not a display.
tavlo_add_test(test_portal_shortcuts
  SOURCES
    linux/DesktopTestSupport.cpp
    linux/PortalGlobalShortcutsTest.cpp
  LIBS tavlo_platform_linux Qt6::Widgets Qt6::DBus)
