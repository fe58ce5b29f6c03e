# The Meetings page (model, notes rendering, widgets) and its pictures.
if(NOT "UiTestMain.cpp" IN_LIST SOURCES)
  list(APPEND SOURCES UiTestMain.cpp)
endif()
list(APPEND SOURCES MeetingsPageTest.cpp)
list(APPEND LIBS tavlo_ui tavlo_meetings tavlo_storage Qt6::Widgets)
