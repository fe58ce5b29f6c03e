# The Settings page's sync section over a real sync engine and folder.
if(NOT "UiTestMain.cpp" IN_LIST SOURCES)
  list(APPEND SOURCES UiTestMain.cpp)
endif()
list(APPEND SOURCES SettingsSyncTest.cpp)
list(APPEND LIBS tavlo_ui tavlo_sync)
