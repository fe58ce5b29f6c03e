# The computer's own audio (the system audio tap) and the meeting microphone's echo canceller.
list(APPEND SOURCES
  EchoCanceller.cpp
  SystemAudioTap.cpp
)
if(NOT TARGET PkgConfig::WEBRTC_AUDIO_PROCESSING)
  pkg_check_modules(WEBRTC_AUDIO_PROCESSING REQUIRED IMPORTED_TARGET GLOBAL webrtc-audio-processing)
endif()
if(NOT TARGET PkgConfig::SOXR)
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
endif()
list(APPEND LIBS PkgConfig::WEBRTC_AUDIO_PROCESSING PkgConfig::SOXR)
