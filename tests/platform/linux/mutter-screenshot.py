#!/usr/bin/python3
"""Saves mutter's whole screen, Wayland and X11 windows alike, as a PNG: one frame of a screen cast
of the primary monitor (org.gnome.Mutter.ScreenCast), taken from PipeWire by GStreamer.

Usage: mutter-screenshot.py PATH. Needs PipeWire and its session manager running in the session
(gnome-session.sh starts them where pictures are asked for). Exits 0 once PATH is written.
"""
import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICE = "org.gnome.Mutter.ScreenCast"


def call(bus, path, interface, method, arguments):
    return bus.call_sync(SERVICE, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE, 10000, None)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    session = call(bus, "/org/gnome/Mutter/ScreenCast", SERVICE, "CreateSession",
                   GLib.Variant("(a{sv})", ({},))).unpack()[0]
    # An empty connector names the primary monitor.
    stream = call(bus, session, SERVICE + ".Session", "RecordMonitor",
                  GLib.Variant("(sa{sv})", ("", {}))).unpack()[0]
    loop = GLib.MainLoop()
    node = []

    def added(_connection, _sender, _path, _interface, _signal, parameters):
        node.append(parameters.unpack()[0])
        loop.quit()

    bus.signal_subscribe(SERVICE, SERVICE + ".Stream", "PipeWireStreamAdded", stream, None,
                         Gio.DBusSignalFlags.NONE, added)
    call(bus, session, SERVICE + ".Session", "Start", None)
    GLib.timeout_add_seconds(10, loop.quit)
    loop.run()
    status = 1
    if node:
        status = subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % node[0], "num-buffers=1", "!",
                                 "videoconvert", "!", "pngenc", "!", "filesink", "location=" + sys.argv[1]],
                                timeout=30).returncode
    else:
        print("mutter announced no PipeWire stream", file=sys.stderr)
    call(bus, session, SERVICE + ".Session", "Stop", None)
    return status


if __name__ == "__main__":
    sys.exit(main())
