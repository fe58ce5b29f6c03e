list(APPEND SOURCES
  SerialGateTest.cpp
  SpeechCatalogueTest.cpp
  SpeechEngineTest.cpp
)
list(APPEND LIBS tavlo_speech)
