list(APPEND SOURCES
  CommandMode.cpp
)
list(APPEND LIBS tavlo_cleanup tavlo_llm)
