# The Secret Service credential store and the stand-in for the missing on-device language model.
pkg_check_modules(TAVLO_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
list(APPEND SOURCES
  NoSystemLanguageModel.cpp
  SecretServiceStore.cpp
)
list(APPEND LIBS PkgConfig::TAVLO_SECRET)
