# The application in a Wayland session: XWayland for its windows, and honest grants.
list(APPEND SOURCES DesktopWayland.cpp)
list(APPEND LIBS tavlo_app tavlo_platform_linux)
