list(APPEND SOURCES
  CleanupEngine.cpp
  CleanupMode.cpp
  CleanupSettings.cpp
)
list(APPEND LIBS tavlo_llm)
