list(APPEND SOURCES
  AppSettings.cpp
  AppController.cpp
  BrandMigration.cpp
  SingleInstance.cpp
  WindowOpener.cpp
)
list(APPEND LIBS tavlo_dictation Qt6::Network)
