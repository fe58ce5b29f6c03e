# The settings page's sync section: the engine it shows and drives, and relative times.
list(APPEND SOURCES RelativeDate.cpp)
list(APPEND LIBS tavlo_sync)
