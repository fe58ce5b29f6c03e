list(APPEND SOURCES
  DatabaseTest.cpp
  ExportTest.cpp
  RecordsTest.cpp
  StatsTest.cpp
  StoreHistoryTest.cpp
  StorePersonalTest.cpp
  StoreSyncTest.cpp
)
list(APPEND LIBS tavlo_storage)
