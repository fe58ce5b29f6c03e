# Which key code types a key symbol in a keyboard layout, over tables of the layouts' maps.
list(APPEND SOURCES X11KeyLayoutTest.cpp)
list(APPEND LIBS tavlo_platform_linux)

# The same under Xvfb and openbox, into other programs' entries (GTK 3 and Tk targets), with
# setxkbmap changing the layout: a program of its own, holding the display lock (DesktopTestMain)
# while it runs, since the layout is the whole display's.
tavlo_add_test(test_keyboard_layouts
  SOURCES
    linux/DesktopTestMain.cpp
    linux/DesktopTestSupport.cpp
    linux/KeyboardLayoutTest.cpp
  LIBS tavlo_platform_linux Qt6::Widgets)
target_compile_definitions(test_keyboard_layouts PRIVATE
  TAVLO_TEST_TARGETS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/linux/targets")
