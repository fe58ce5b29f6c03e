# What the widgets tell assistive technologies, where Qt's own interfaces fall short.
list(APPEND SOURCES ScrollAreaAccessibleTest.cpp)
if(NOT UiTestMain.cpp IN_LIST SOURCES)
  list(APPEND SOURCES UiTestMain.cpp)
endif()
list(APPEND LIBS tavlo_ui Qt6::Widgets)
