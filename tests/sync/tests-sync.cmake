list(APPEND SOURCES
  SyncFormatTest.cpp
  SyncEngineTest.cpp
  SyncFolderFilesTest.cpp
)
list(APPEND LIBS tavlo_sync tavlo_storage)
