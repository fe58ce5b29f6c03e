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
    linux/AppUnderTest.cpp
  LIBS tavlo_platform_linux tavlo_dictation tavlo_audio tavlo_platform_fake Qt6::Widgets SQLite::SQLite3)
# The application tests start the real executable.
target_compile_definitions(test_platform_linux PRIVATE TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_platform_linux tavlo whisper-generate-model)

# A person's first run, end to end. It needs a D-Bus session of its own, in which the
# accessibility bus is still off, so it runs under dbus-run-session as one ctest test.
pkg_check_modules(ATSPI_TEST REQUIRED IMPORTED_TARGET atspi-2)
add_executable(test_first_run
  linux/DesktopTestMain.cpp
  linux/DesktopTestSupport.cpp
  linux/AppUnderTest.cpp
  linux/ScreenReader.cpp
  linux/TestModelHub.cpp
  linux/TrayWatcher.cpp
  linux/FirstRunTest.cpp)
target_link_libraries(test_first_run PRIVATE tavlo_platform_linux tavlo_audio tavlo_test_support tavlo_speech tavlo_speech_recognizer
                      Qt6::Widgets Qt6::DBus Qt6::Network SQLite::SQLite3 PkgConfig::ATSPI_TEST)
target_compile_definitions(test_first_run PRIVATE TAVLO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
                           TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_first_run tavlo whisper-generate-model)
add_test(NAME FirstRunTest COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/own-session.sh $<TARGET_FILE:test_first_run>)
set_tests_properties(FirstRunTest PROPERTIES TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                     SKIP_REGULAR_EXPRESSION "${TAVLO_PROGRAM_SKIPPED}")
