# The computer's audio against the real sound server (what another program plays is captured, our
# own sounds are not), and a call as the meeting detector sees it. A program of its own holding the
# display lock (DesktopTestMain): it plays on the output the other desktop tests listen to.
tavlo_add_test(test_pulse_tap
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/PulseSystemAudioTest.cpp
    linux/MeetingCallPulseTest.cpp
  LIBS tavlo_platform_linux tavlo_audio tavlo_meetings Qt6::Widgets)
