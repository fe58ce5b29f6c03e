list(APPEND SOURCES
  EchoCancellerTest.cpp
  SystemAudioTapTest.cpp
)
list(APPEND LIBS tavlo_audio)
