# The main window with its sidebar of sections, the About window, and the object that opens them
# by name.
list(APPEND SOURCES
  HubSection.cpp
  HubNavigator.cpp
  HubWindow.cpp
  HubWindows.cpp
  AccessibleFrame.cpp
  ScrollAreaAccessible.cpp
  AboutView.cpp
  AboutWindow.cpp
  Acknowledgements.cpp
  AppIcon.cpp
  Typography.cpp
)
list(APPEND LIBS tavlo_app Qt6::Widgets)
