# Self-updates: the announcement feed, checking, and installing signed releases.
list(APPEND SOURCES
  InstallSwap.cpp
  Release.cpp
  ReleaseArchive.cpp
  ReleaseDownload.cpp
  ReleaseRules.cpp
  ReleaseSignature.cpp
  UpdateChecker.cpp
)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(LibArchive REQUIRED)
list(APPEND LIBS OpenSSL::Crypto LibArchive::LibArchive Qt6::Network QCoro6::Network)
# The public half of the key releases are signed with (32 raw bytes, base64). The private half is
# kept by whoever signs releases (tools/sign-release), never here.
set(TAVLO_RELEASE_PUBLIC_KEY "enDIkZYcUimjrq1hA3gQioyUMp/s2Q6/j7a1fwjBNow=" CACHE STRING
    "Base64 of the Ed25519 public key that release tarballs must be signed with")
set_source_files_properties(ReleaseSignature.cpp PROPERTIES COMPILE_DEFINITIONS
  "TAVLO_RELEASE_PUBLIC_KEY=\"${TAVLO_RELEASE_PUBLIC_KEY}\"")
