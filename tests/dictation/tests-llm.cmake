list(APPEND SOURCES
  CommandModeTest.cpp
)
list(APPEND LIBS tavlo_dictation tavlo_cleanup tavlo_llm)
