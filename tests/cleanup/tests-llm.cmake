list(APPEND SOURCES
  ../llm/FakeHttpServer.cpp
  CleanupEngineTest.cpp
  CleanupSettingsSectionTest.cpp
  CleanupSettingsTest.cpp
)
list(APPEND LIBS tavlo_cleanup tavlo_llm Qt6::Network)
