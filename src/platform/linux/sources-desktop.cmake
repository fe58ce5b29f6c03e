# The desktop backends: X11 keyboard and workspace, the clipboard through Qt, AT-SPI 2
# accessibility, PulseAudio capture, volume and sounds, and the platform object owning them.
pkg_check_modules(TAVLO_DESKTOP REQUIRED IMPORTED_TARGET x11 xi xtst xscrnsaver libpulse)
list(APPEND SOURCES
  X11KeyMap.cpp
  X11KeyEvents.cpp
  X11Workspace.cpp
  QtPasteboard.cpp
  PulseConnection.cpp
  PulseAudio.cpp
  PulseSounds.cpp
  SoundSynth.cpp
  AtspiWorker.cpp
  AtspiAccessibility.cpp
  LinuxPlatform.cpp
)
list(APPEND LIBS PkgConfig::TAVLO_DESKTOP Qt6::Gui Qt6::DBus)
