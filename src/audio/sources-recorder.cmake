list(APPEND SOURCES
  AudioDSP.cpp
  AudioDevices.cpp
  AudioDucker.cpp
  AudioRecorder.cpp
  StreamResampler.cpp
)
if(NOT TARGET PkgConfig::SOXR)
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
endif()
list(APPEND LIBS PkgConfig::SOXR)
