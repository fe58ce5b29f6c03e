# The Linux backends' pure parts, in the platform test program.
list(APPEND SOURCES X11KeyMapTest.cpp SoundSynthTest.cpp AtspiOffsetsTest.cpp)
list(APPEND LIBS tavlo_platform_linux)

# The backends against real servers (Xvfb, D-Bus with the AT-SPI bus, PulseAudio), in a program
# of its own: it needs a QApplication. Each test skips with a message when its server is absent.
tavlo_add_test(test_platform_linux
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/X11KeyEventsTest.cpp
    linux/ClipboardTypingTest.cpp
    linux/AtspiAccessibilityTest.cpp
    linux/PulseAudioTest.cpp
    linux/HotkeysTest.cpp
    linux/TypingTest.cpp
    linux/ApplicationTest.cpp
    linux/EndToEndTest.cpp
  LIBS tavlo_platform_linux tavlo_dictation tavlo_audio tavlo_platform_fake Qt6::Widgets SQLite::SQLite3)
# The application tests start the real executable, the end-to-end one with a generated model.
target_compile_definitions(test_platform_linux PRIVATE TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_platform_linux tavlo whisper-generate-model)
