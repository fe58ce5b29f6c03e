# The application in a Wayland session: the keyboards' devices read behind the session's keyboard
# when the user turns it on.
list(APPEND SOURCES DesktopKeyboards.cpp)
list(APPEND LIBS tavlo_app tavlo_platform_linux)
