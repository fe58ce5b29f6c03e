list(APPEND SOURCES
  RuleCleanerTest.cpp
)
list(APPEND LIBS tavlo_cleanup)
