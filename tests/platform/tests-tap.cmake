# The computer's audio against the real sound server (what another program plays is captured, our
# own sounds are not): a program of its own holding the display lock (DesktopTestMain), since it
# plays on the output the other desktop tests listen to.
tavlo_add_test(test_pulse_tap
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/PulseSystemAudioTest.cpp
  LIBS tavlo_platform_linux tavlo_audio Qt6::Widgets)
