# The default speech model chosen for this computer's speed.
list(APPEND SOURCES DefaultModelChoice.cpp)
list(APPEND LIBS tavlo_speech)
