# Reading the X selections for the clipboard snapshot without blocking the event loop.
list(APPEND SOURCES X11SelectionReader.cpp SelectionTypes.cpp)
