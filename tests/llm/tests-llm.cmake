list(APPEND SOURCES
  ClaudeProviderTest.cpp
  DiscoveryTest.cpp
  FakeHttpServer.cpp
  OnDeviceAndKeychainTest.cpp
  SecretServiceStoreTest.cpp
  OpenAICompatibleProviderTest.cpp
  TimeoutAndErrorsTest.cpp
)
list(APPEND LIBS tavlo_llm tavlo_platform_linux Qt6::Network)
