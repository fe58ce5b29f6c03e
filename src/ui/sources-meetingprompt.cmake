# The meeting detector's offer to take notes.
list(APPEND SOURCES MeetingPromptWindow.cpp)
list(APPEND LIBS tavlo_meetings Qt6::Widgets)
