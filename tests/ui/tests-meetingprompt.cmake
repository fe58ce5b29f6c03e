# The meeting detector's offer to take notes.
list(APPEND SOURCES MeetingPromptWindowTest.cpp)
if(NOT UiTestMain.cpp IN_LIST SOURCES)
  list(APPEND SOURCES UiTestMain.cpp)
endif()
list(APPEND LIBS tavlo_ui Qt6::Widgets)
