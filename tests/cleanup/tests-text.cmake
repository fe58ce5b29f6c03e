list(APPEND SOURCES
  PersonalizerTest.cpp
  RuleCleanerTest.cpp
)
list(APPEND LIBS tavlo_cleanup)
