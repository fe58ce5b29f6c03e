# Recording what the computer plays, application by application, without our own sounds.
list(APPEND SOURCES PulseOutputCapture.cpp)
