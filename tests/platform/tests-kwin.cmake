# One dictation end to end in a real KDE Plasma Wayland session: KWin's virtual backend with
# XWayland and the desktop portal's KDE backend, started by kwin-session.sh around the whole
# program (its own D-Bus session and runtime folder). Runs in CI and where TAVLO_KWIN_TESTS=1
# (linux/WaylandSession.h); without KWin or its portal it skips, and fails in CI. About sixteen seconds.
if(NOT TARGET PkgConfig::ATSPI_TEST)
  pkg_check_modules(ATSPI_TEST REQUIRED IMPORTED_TARGET atspi-2)
endif()
add_executable(test_kwin_dictation
  linux/DesktopTestMain.cpp
  linux/DesktopTestSupport.cpp
  linux/AppUnderTest.cpp
  linux/ScreenReader.cpp
  linux/TestModelHub.cpp
  linux/WaylandTestSupport.cpp
  linux/KWinDictationTest.cpp)
target_link_libraries(test_kwin_dictation PRIVATE tavlo_platform_linux tavlo_audio tavlo_test_support
                      Qt6::Widgets Qt6::DBus Qt6::Network SQLite::SQLite3 PkgConfig::ATSPI_TEST)
target_compile_definitions(test_kwin_dictation PRIVATE TAVLO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
                           TAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_kwin_dictation tavlo whisper-generate-model)
add_test(NAME KWinDictationTest COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/kwin-session.sh
         $<TARGET_FILE:test_kwin_dictation>)
set_tests_properties(KWinDictationTest PROPERTIES TIMEOUT 180 SKIP_REGULAR_EXPRESSION "${TAVLO_PROGRAM_SKIPPED}")

# The Wayland clipboard held through the compositor's data control, in the same kind of session:
# another Wayland client and an X11 client read what Tavlo offers, and other owners' content is
# kept and given back; and, against a stub compositor of the test's own that goes away, a broken
# connection harms nothing. About a second.
add_executable(test_wayland_pasteboard
  linux/DesktopTestMain.cpp
  linux/DesktopTestSupport.cpp
  linux/StubWaylandCompositor.cpp
  linux/WaylandPasteboardTest.cpp)
if(NOT TARGET PkgConfig::WAYLAND_SERVER_TEST)
  pkg_check_modules(WAYLAND_SERVER_TEST REQUIRED IMPORTED_TARGET wayland-server)
endif()
target_link_libraries(test_wayland_pasteboard PRIVATE tavlo_platform_linux tavlo_test_support Qt6::Widgets
                      PkgConfig::WAYLAND_SERVER_TEST)
target_compile_definitions(test_wayland_pasteboard PRIVATE TAVLO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
add_test(NAME WaylandPasteboardTest COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/kwin-session.sh
         $<TARGET_FILE:test_wayland_pasteboard>)
set_tests_properties(WaylandPasteboardTest PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION "${TAVLO_PROGRAM_SKIPPED}")

# One dictation end to end in a real sway session: wlroots' headless backend with XWayland, started
# by sway-session.sh around the whole program as an unprivileged user (sway refuses root), with a
# D-Bus session and a sound server of its own. Runs in CI and where TAVLO_SWAY_TESTS=1
# (linux/WaylandSession.h); without sway or the user it skips, and fails in CI.
add_executable(test_sway_dictation
  linux/DesktopTestMain.cpp
  linux/DesktopTestSupport.cpp
  linux/AppUnderTest.cpp
  linux/ScreenReader.cpp
  linux/TestModelHub.cpp
  linux/WaylandTestSupport.cpp
  linux/SwayDictationTest.cpp)
target_link_libraries(test_sway_dictation PRIVATE tavlo_platform_linux tavlo_audio tavlo_test_support
                      Qt6::Widgets Qt6::DBus Qt6::Network SQLite::SQLite3 PkgConfig::ATSPI_TEST)
target_compile_definitions(test_sway_dictation PRIVATE TAVLO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
                           TAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_sway_dictation tavlo whisper-generate-model)
add_test(NAME SwayDictationTest COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/sway-session.sh
         $<TARGET_FILE:test_sway_dictation>)
set_tests_properties(SwayDictationTest PROPERTIES TIMEOUT 180 SKIP_REGULAR_EXPRESSION "${TAVLO_PROGRAM_SKIPPED}")

# One dictation end to end in a real GNOME session: mutter's headless backend with XWayland and the
# desktop portal's GNOME backend, started by gnome-session.sh around the whole program (its own
# D-Bus session and runtime folder). Runs in CI and where TAVLO_GNOME_TESTS=1 (linux/WaylandSession.h);
# without mutter or its portal it skips, and fails in CI.
add_executable(test_gnome_dictation
  linux/DesktopTestMain.cpp
  linux/DesktopTestSupport.cpp
  linux/AppUnderTest.cpp
  linux/ScreenReader.cpp
  linux/TestModelHub.cpp
  linux/WaylandTestSupport.cpp
  linux/GnomeDictationTest.cpp)
target_link_libraries(test_gnome_dictation PRIVATE tavlo_platform_linux tavlo_audio tavlo_test_support
                      Qt6::Widgets Qt6::DBus Qt6::Network SQLite::SQLite3 PkgConfig::ATSPI_TEST)
target_compile_definitions(test_gnome_dictation PRIVATE TAVLO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata"
                           TAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_gnome_dictation tavlo whisper-generate-model)
add_test(NAME GnomeDictationTest COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/linux/gnome-session.sh
         $<TARGET_FILE:test_gnome_dictation>)
set_tests_properties(GnomeDictationTest PROPERTIES TIMEOUT 180 SKIP_REGULAR_EXPRESSION "${TAVLO_PROGRAM_SKIPPED}")
