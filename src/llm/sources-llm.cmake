list(APPEND SOURCES
  AppleOnDeviceProvider.cpp
  ClaudeProvider.cpp
  HttpClient.cpp
  Keychain.cpp
  LLMError.cpp
  LocalLLMDiscovery.cpp
  OpenAICompatibleProvider.cpp
  ProviderSupport.cpp
)
list(APPEND LIBS Qt6::Network QCoro6::Network)
