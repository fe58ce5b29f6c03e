list(APPEND SOURCES
  ReleaseKit.cpp
  ReleaseRulesTest.cpp
  InstallSwapTest.cpp
  UpdateCheckerTest.cpp
  UpdateServiceTest.cpp
  ../speech/recognizer/LocalModelHub.cpp
)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(LibArchive REQUIRED)
list(APPEND LIBS tavlo_updates tavlo_app OpenSSL::Crypto LibArchive::LibArchive Qt6::Network)
