# The flow bar: the floating pill that shows what dictation is doing.
list(APPEND SOURCES
  FlowBarController.cpp
  FlowBarLayout.cpp
  FlowBarMotion.cpp
  FlowBarPill.cpp
  FlowBarSymbols.cpp
  FlowBarView.cpp
  IdleHandle.cpp
  LanguageBadge.cpp
  LiveWordsLine.cpp
  MessagePill.cpp
  PopEffect.cpp
  ProcessingDots.cpp
  ProcessingPill.cpp
  RecordingPill.cpp
  RoundButton.cpp
  Waveform.cpp
)
list(APPEND LIBS tavlo_app tavlo_speech tavlo_dictation Qt6::Widgets)
