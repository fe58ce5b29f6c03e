# Sync between computers through a folder the user chooses: the file format, the folder on disk
# and the engine.
list(APPEND SOURCES
  SyncDirectory.cpp
  SyncedSettings.cpp
  SyncEngine.cpp
  SyncSnapshot.cpp
)
list(APPEND LIBS tavlo_storage)
