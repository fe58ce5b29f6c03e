list(APPEND SOURCES
  CommonWords.cpp
  RuleCleaner.cpp
  UnicodeText.cpp
)
