# Synthetic keys that follow the keyboard layout: which key code types a symbol now, and spare
# key codes lent to symbols no key of the current layout types.
list(APPEND SOURCES
  X11KeyLayout.cpp
  X11KeyFinder.cpp
)
