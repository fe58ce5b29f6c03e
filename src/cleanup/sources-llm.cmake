list(APPEND SOURCES
  CleanupEngine.cpp
  CleanupMode.cpp
  CleanupSettings.cpp
  CleanupSettingsSection.cpp
)
list(APPEND LIBS tavlo_llm)
