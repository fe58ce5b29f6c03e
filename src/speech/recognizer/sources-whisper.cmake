list(APPEND SOURCES HubModelFile.cpp ModelDownloader.cpp WhisperSpeechRecognizer.cpp)
list(APPEND LIBS tavlo_whisper Qt6::Network QCoro6::Network)
