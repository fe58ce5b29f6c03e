# The Meetings page (model, notes rendering, widgets) and its pictures.
if(NOT "UiTestMain.cpp" IN_LIST SOURCES)
  list(APPEND SOURCES UiTestMain.cpp)
endif()
list(APPEND SOURCES MeetingsPageTest.cpp)
list(APPEND LIBS tavlo_ui tavlo_meetings tavlo_storage Qt6::Widgets)

# The Meetings page read and driven through the accessibility bus from outside, with the page in
# a host process of its own (which can also write a picture of the window with --shots FOLDER).
add_executable(meetings_page_host MeetingsPageHost.cpp)
target_link_libraries(meetings_page_host PRIVATE tavlo_ui tavlo_meetings tavlo_test_support Qt6::Widgets)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ATSPI_MEETINGS_TEST REQUIRED IMPORTED_TARGET atspi-2)
tavlo_add_test(test_meetings_desktop
  SOURCES
    ../platform/linux/DesktopTestMain.cpp
    ../platform/linux/DesktopTestSupport.cpp
    ../platform/linux/ScreenReader.cpp
    MeetingsDesktopTest.cpp
  LIBS tavlo_storage tavlo_platform_linux Qt6::Widgets Qt6::DBus PkgConfig::ATSPI_MEETINGS_TEST)
target_include_directories(test_meetings_desktop PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../platform/linux)
target_compile_definitions(test_meetings_desktop PRIVATE MEETINGS_PAGE_HOST="$<TARGET_FILE:meetings_page_host>")
add_dependencies(test_meetings_desktop meetings_page_host)
