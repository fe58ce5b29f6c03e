# What this computer's measured product speed predicts for each catalogue model.
list(APPEND SOURCES ProductSpeed.cpp SpeechModelShape.cpp)
