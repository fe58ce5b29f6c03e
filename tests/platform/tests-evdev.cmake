# Reading the keyboards' devices, against named pipes standing in for them.
list(APPEND SOURCES EvdevKeyboardsTest.cpp)
list(APPEND LIBS tavlo_platform_linux)
