# Telling an X11 session from a Wayland one, and the desktop, from the environment.
list(APPEND SOURCES DesktopSessionTest.cpp)
list(APPEND LIBS tavlo_platform_linux)

# The desktop portal's global shortcuts against a scripted portal on the test session bus, alone
# and as the application installs them, in a program of its own: it needs an event loop and the
# bus, not a display.
tavlo_add_test(test_portal_shortcuts
  SOURCES
    linux/DesktopTestSupport.cpp
    linux/PortalGlobalShortcutsTest.cpp
    ${PROJECT_SOURCE_DIR}/apps/tavlo/DesktopWayland.cpp
    ${PROJECT_SOURCE_DIR}/apps/tavlo/DesktopKeyboards.cpp
  LIBS tavlo_platform_linux tavlo_app tavlo_dictation tavlo_platform_fake Qt6::Widgets Qt6::DBus)
target_include_directories(test_portal_shortcuts PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavlo)
