# The Wayland session's clipboard held through the compositor's data-control protocol. The
# protocol's client code is generated from the XML kept in protocols/.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
if(NOT TARGET tavlo_wayland_data_control)
  pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
  if(NOT WAYLAND_SCANNER)
    find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
  endif()
  set(_protocol "${CMAKE_CURRENT_SOURCE_DIR}/protocols/wlr-data-control-unstable-v1.xml")
  set(_generated "${CMAKE_CURRENT_BINARY_DIR}/protocols")
  file(MAKE_DIRECTORY "${_generated}")
  add_custom_command(
    OUTPUT "${_generated}/wlr-data-control-unstable-v1-client-protocol.h"
           "${_generated}/wlr-data-control-unstable-v1-protocol.c"
    COMMAND "${WAYLAND_SCANNER}" client-header "${_protocol}"
            "${_generated}/wlr-data-control-unstable-v1-client-protocol.h"
    COMMAND "${WAYLAND_SCANNER}" private-code "${_protocol}"
            "${_generated}/wlr-data-control-unstable-v1-protocol.c"
    DEPENDS "${_protocol}"
    VERBATIM)
  add_library(tavlo_wayland_data_control STATIC
    "${_generated}/wlr-data-control-unstable-v1-protocol.c"
    "${_generated}/wlr-data-control-unstable-v1-client-protocol.h")
  target_include_directories(tavlo_wayland_data_control PUBLIC "${_generated}")
  target_link_libraries(tavlo_wayland_data_control PUBLIC PkgConfig::WAYLAND_CLIENT)
endif()
list(APPEND SOURCES WaylandPasteboard.cpp)
list(APPEND LIBS tavlo_wayland_data_control)
