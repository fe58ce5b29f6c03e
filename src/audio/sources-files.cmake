list(APPEND SOURCES
  AudioFileLoader.cpp
  AudioFileWriter.cpp
)
# Shared with the other fragments of this folder: whoever comes first makes the target.
if(NOT TARGET PkgConfig::SNDFILE)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
endif()
if(NOT TARGET PkgConfig::SOXR)
  pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
endif()
list(APPEND LIBS PkgConfig::SNDFILE PkgConfig::SOXR)
