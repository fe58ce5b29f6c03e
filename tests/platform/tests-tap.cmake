# The computer's audio against the real sound server (what another program plays is captured, our
# own sounds are not), a call as the meeting detector sees it, and a meeting recorded from both
# real streams. A program of its own holding the
# display lock (DesktopTestMain): it plays on the output the other desktop tests listen to.
tavlo_add_test(test_pulse_tap
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/PulseSystemAudioTest.cpp
    linux/MeetingCallPulseTest.cpp
    linux/MeetingRecordingPulseTest.cpp
  LIBS tavlo_platform_linux tavlo_audio tavlo_meetings tavlo_storage Qt6::Widgets)
