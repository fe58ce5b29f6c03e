list(APPEND SOURCES XdgLoginItemTest.cpp)
list(APPEND LIBS tavlo_platform_linux)
