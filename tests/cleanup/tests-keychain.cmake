list(APPEND SOURCES
  KeychainWaitTest.cpp
)
list(APPEND LIBS tavlo_cleanup tavlo_llm)
