list(APPEND SOURCES
  AppCategoryMap.cpp
  ContextDetector.cpp
  InsertionContext.cpp
  SeenApps.cpp
  TextInserter.cpp
)
list(APPEND LIBS tavlo_cleanup)
