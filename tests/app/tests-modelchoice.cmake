# The default speech model chosen for this computer's speed, and the prediction behind it.
list(APPEND SOURCES DefaultModelChoiceTest.cpp)
list(APPEND LIBS tavlo_app tavlo_speech)
