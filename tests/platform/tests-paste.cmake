# The clipboard against other X clients (Tk peers from linux/targets): a hung owner, large
# images, a late paste target and a password manager's copy. Needs Xvfb; a few seconds.
tavlo_add_test(test_clipboard_peers
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/ClipboardPeerTest.cpp
  LIBS tavlo_platform_linux tavlo_dictation tavlo_platform_fake Qt6::Widgets)
target_compile_definitions(test_clipboard_peers PRIVATE TAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Dictating through the running application into xterm, urxvt, GTK 3, Tk, Qt and Firefox ESR
# under openbox, and into a target that swallows the paste. Runs the clip seven times and starts
# Firefox once: about three minutes.
tavlo_add_test(test_paste_apps
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/AppUnderTest.cpp
    linux/ScreenReader.cpp
    linux/TestModelHub.cpp
    linux/RealAppsPasteTest.cpp
  LIBS tavlo_platform_linux tavlo_audio tavlo_test_support Qt6::Widgets Qt6::DBus Qt6::Network SQLite::SQLite3
       PkgConfig::ATSPI_TEST)
target_compile_definitions(test_paste_apps PRIVATE TAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_paste_apps tavlo whisper-generate-model)

# Words on screen while the key is held, read through AT-SPI from the running application, and the
# same text typed with them on and off: two dictations of the clip into a GTK 3 entry, about a minute.
tavlo_add_test(test_live_words
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/AppUnderTest.cpp
    linux/ScreenReader.cpp
    linux/TestModelHub.cpp
    linux/DictationDesk.cpp
    linux/LiveWordsTest.cpp
  LIBS tavlo_platform_linux tavlo_audio tavlo_test_support Qt6::Widgets Qt6::DBus Qt6::Network SQLite::SQLite3
       PkgConfig::ATSPI_TEST)
target_compile_definitions(test_live_words PRIVATE TAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           TAVLO_EXECUTABLE="$<TARGET_FILE:tavlo>"
                           TAVLO_MODEL_GENERATOR="$<TARGET_FILE:whisper-generate-model>")
add_dependencies(test_live_words tavlo whisper-generate-model)
