# Typing through the desktop portal's remote desktop against a scripted portal on the test session
# bus (consent, its restore token in the secret store, the keys of a paste in order), alone and as
# the application installs it: an event loop and the bus, no display.
tavlo_add_test(test_portal_typing
  SOURCES
    linux/DesktopTestSupport.cpp
    linux/PortalRemoteDesktopTest.cpp
    ${PROJECT_SOURCE_DIR}/apps/tavlo/DesktopWayland.cpp
    ${PROJECT_SOURCE_DIR}/apps/tavlo/DesktopKeyboards.cpp
  LIBS tavlo_platform_linux tavlo_app tavlo_dictation tavlo_platform_fake Qt6::Widgets Qt6::DBus)
target_include_directories(test_portal_typing PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavlo)

# The frontmost application and its window title from the accessibility bus, as a Wayland session
# finds them, against a GTK 3 window under Xvfb and openbox; where the display's layout puts the
# keys typed through the portal (setxkbmap: it holds the display lock, DesktopTestMain).
tavlo_add_test(test_wayland_context
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/AtspiWorkspaceTest.cpp
  LIBS tavlo_platform_linux tavlo_dictation tavlo_platform_fake Qt6::Widgets)
target_compile_definitions(test_wayland_context PRIVATE
  TAVLO_TEST_TARGETS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/linux/targets")
