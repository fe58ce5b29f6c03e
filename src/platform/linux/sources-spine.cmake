# Starting at login through XDG autostart.
list(APPEND SOURCES XdgLoginItem.cpp)
