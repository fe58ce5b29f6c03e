list(APPEND SOURCES
  CleanupPromptTest.cpp
  CorrectionLearnerTest.cpp
  PersonalizerTest.cpp
  RuleCleanerTest.cpp
)
list(APPEND LIBS tavlo_cleanup)
