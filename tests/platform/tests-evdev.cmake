# Reading the keyboards' devices, against named pipes standing in for them.
list(APPEND SOURCES EvdevKeyboardsTest.cpp)
list(APPEND LIBS tavlo_platform_linux)

# The application's side (the user's switch and its row in the settings, the grant's facts and texts,
# a modifier held alone on a device reaching the hotkey monitor), in a program of its own as it builds a file of the
# application.
tavlo_add_test(test_keyboard_devices
  SOURCES
    KeyboardDevicesTest.cpp
    ${PROJECT_SOURCE_DIR}/apps/tavlo/DesktopKeyboards.cpp
    ${PROJECT_SOURCE_DIR}/tests/ui/UiTestMain.cpp
  LIBS tavlo_platform_linux tavlo_app tavlo_dictation tavlo_ui tavlo_platform_fake Qt6::DBus Qt6::Widgets)
target_include_directories(test_keyboard_devices PRIVATE ${PROJECT_SOURCE_DIR}/apps/tavlo)
