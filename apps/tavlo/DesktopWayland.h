#pragma once

class Permissions;

// Tavlo's place in a Wayland session. The application stays an X11 client through XWayland, so
// that the flow bar can place itself and stay on top (a Wayland client may do neither), and the
// grants say what a Wayland session lets it do beyond XWayland. In an X11 session both calls do
// nothing.

// Before the QApplication is made: Qt's xcb platform, unless the user chose a platform.
void preferXWaylandPlatform();

// After the platform is installed and before the application decides whether to show the setup
// guide: the accessibility grant, the guide's step and the settings' row follow the Wayland facts.
void installWaylandAccess(Permissions& permissions);
