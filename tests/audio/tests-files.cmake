list(APPEND SOURCES AudioFilesTest.cpp)
list(APPEND LIBS tavlo_audio)
