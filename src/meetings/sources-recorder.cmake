# The meeting recorder, its transcript rules, the kept audio, the summarizer and the notes document.
list(APPEND SOURCES
  KeptMeetingAudio.cpp
  LiveMeetingAudio.cpp
  MeetingDates.cpp
  MeetingRecorder.cpp
  MeetingSpeech.cpp
  MeetingSummarizer.cpp
  MeetingTranscript.cpp
  SpeechEngineMeetingSpeech.cpp
)
list(APPEND LIBS tavlo_audio tavlo_speech tavlo_storage tavlo_cleanup tavlo_llm)
