list(APPEND SOURCES WhisperRecognizerTest.cpp)
list(APPEND LIBS tavlo_speech_recognizer tavlo_whisper Qt6::Network)
