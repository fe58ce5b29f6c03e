list(APPEND SOURCES
  CommonWords.cpp
  Personalizer.cpp
  RuleCleaner.cpp
  UnicodeText.cpp
)
