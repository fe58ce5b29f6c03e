# Reading the keyboards' devices directly, for a user who opts in (a modifier key held alone is
# seen in every window of a Wayland session only this way).
list(APPEND SOURCES
  EvdevKeyboards.cpp
  EvdevKeyEvents.cpp
)
