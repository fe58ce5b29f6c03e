# The predicted time per dictation in the setup guide and the settings' model chooser.
if(NOT "UiTestMain.cpp" IN_LIST SOURCES)
  list(APPEND SOURCES UiTestMain.cpp)
endif()
list(APPEND SOURCES ModelSpeedViewTest.cpp)
list(APPEND LIBS tavlo_ui tavlo_app)
