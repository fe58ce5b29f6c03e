list(APPEND SOURCES
  AppSettingsTest.cpp
)
list(APPEND LIBS tavlo_app)
