# The application in a Wayland session: XWayland for its windows, honest grants, and the
# actions bound through the desktop portal's global shortcuts; typing through its remote desktop and
# the frontmost application from the accessibility bus.
list(APPEND SOURCES DesktopWayland.cpp)
list(APPEND LIBS tavlo_app tavlo_dictation tavlo_platform_linux)
