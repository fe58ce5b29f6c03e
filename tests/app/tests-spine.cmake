list(APPEND SOURCES
  AppSettingsTest.cpp
  AppControllerTest.cpp
)
list(APPEND LIBS tavlo_app)
