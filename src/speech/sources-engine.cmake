list(APPEND SOURCES
  EngineError.cpp
  SerialGate.cpp
  SpeechEngine.cpp
  SpeechLanguages.cpp
  SpeechModel.cpp
)
