# What the setup guide and the settings say about the accessibility grant in a Wayland session.
if(NOT "UiTestMain.cpp" IN_LIST SOURCES)
  list(APPEND SOURCES UiTestMain.cpp)
endif()
list(APPEND SOURCES WaylandAccessTest.cpp)
list(APPEND LIBS tavlo_ui)
