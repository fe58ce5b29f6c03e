# The clipboard against other X clients (Tk peers from linux/targets): a hung owner, large
# images, a late paste target and a password manager's copy. Needs Xvfb; a few seconds.
tavlo_add_test(test_clipboard_peers
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/ClipboardPeerTest.cpp
  LIBS tavlo_platform_linux tavlo_dictation tavlo_platform_fake Qt6::Widgets)
target_compile_definitions(test_clipboard_peers PRIVATE TAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
