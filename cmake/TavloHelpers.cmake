# Shared helpers for the subsystem CMake files.

# tavlo_add_subdirectories(<dir>...): adds each listed folder that exists and has a CMakeLists.txt,
# in the order given, so that subsystems can land one at a time.
function(tavlo_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# tavlo_add_test(<name> SOURCES <files>... LIBS <targets>...): one GoogleTest program registered
# with CTest. Tests find the shared test data through TAVLO_TESTDATA_DIR and must skip without it.
function(tavlo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavlo_test_support)
  target_compile_definitions(${name} PRIVATE
    TAVLO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
