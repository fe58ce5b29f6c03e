list(APPEND SOURCES
  ClaudeProviderTest.cpp
  DiscoveryTest.cpp
  FakeHttpServer.cpp
  OnDeviceAndKeychainTest.cpp
  OpenAICompatibleProviderTest.cpp
  TimeoutAndErrorsTest.cpp
)
list(APPEND LIBS tavlo_llm Qt6::Network)
