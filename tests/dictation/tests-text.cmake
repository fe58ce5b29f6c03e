list(APPEND SOURCES
  AppContextTest.cpp
  TextInsertionTest.cpp
)
list(APPEND LIBS tavlo_dictation)
