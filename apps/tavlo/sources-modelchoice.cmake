# The default speech model chosen for this computer's measured speed.
list(APPEND SOURCES DesktopModelChoice.cpp)
list(APPEND LIBS tavlo_app tavlo_speech_recognizer)
