# The Meetings page of the main window: record panel, list, live transcript and meeting detail.
list(APPEND SOURCES
  LiveMeetingView.cpp
  MarkdownText.cpp
  MeetingDetailView.cpp
  MeetingsModel.cpp
  MeetingsPage.cpp
  MeetingsView.cpp
  SegmentRow.cpp
)
list(APPEND LIBS tavlo_app tavlo_meetings tavlo_storage Qt6::Widgets)
