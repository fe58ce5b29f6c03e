#!/usr/bin/python3
"""A GTK 3 window with one focused entry, for the typing tests.

Standard output, one line each, flushed at once:
  READY            the entry has the keyboard focus (keys typed from now on reach it)
  "<text>"         the entry's whole text after each change, as a JSON string
  ENTER            Return (or keypad Enter) was pressed in the entry
  CLIPBOARD "<text>"  the clipboard's text as this window reads it, as a JSON string, for each line
                   "clipboard" read on standard input
  AT <seconds>     with --times, before each text line: when the entry changed, on the system's
                   monotonic clock (CLOCK_MONOTONIC, as QElapsedTimer reads it)

Options:
  --title TITLE    the window title (default "GTK 3 entry")
  --text TEXT      the entry starts with TEXT, all of it selected (to be copied)
  --prgname NAME   the program's name for itself (its WM_CLASS and its name on the accessibility
                   bus; default "gtk3-entry"), as a script might leave it ("-")
  --copy           once it has the focus, the entry copies its text to the clipboard and puts the
                   cursor at its end, as a person's Ctrl+C and End would (where no test keyboard
                   can type them)
  --ignore-paste   the entry swallows Ctrl+V, Ctrl+Shift+V and Shift+Insert, as a target that
                   never takes our paste would
  --times          print the time of every change (see AT above)
"""
import argparse
import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="GTK 3 entry")
    parser.add_argument("--text", default="")
    parser.add_argument("--prgname", default="gtk3-entry")
    parser.add_argument("--ignore-paste", action="store_true")
    parser.add_argument("--copy", action="store_true")
    parser.add_argument("--times", action="store_true")
    args = parser.parse_args()

    GLib.set_prgname(args.prgname)
    window = Gtk.Window(title=args.title)
    window.set_default_size(480, 60)
    window.connect("destroy", Gtk.main_quit)
    entry = Gtk.Entry()
    entry.get_accessible().set_name("Entry")
    entry.set_text(args.text)
    window.add(entry)

    def changed(e):
        if args.times:
            say("AT %.6f" % time.monotonic())
        say(json.dumps(e.get_text()))

    entry.connect("changed", changed)
    entry.connect("activate", lambda _e: say("ENTER"))

    ready = []

    def focused(*_):
        if not ready:
            ready.append(True)
            entry.select_region(0, -1)
            if args.copy:
                entry.copy_clipboard()
                entry.set_position(-1)
            say("READY")
        return False

    entry.connect("focus-in-event", focused)

    def key_pressed(_widget, event):
        if not args.ignore_paste:
            return False
        name = Gdk.keyval_name(Gdk.keyval_to_lower(event.keyval)) or ""
        ctrl = bool(event.state & Gdk.ModifierType.CONTROL_MASK)
        shift = bool(event.state & Gdk.ModifierType.SHIFT_MASK)
        return (ctrl and name == "v") or (shift and name in ("Insert", "KP_Insert"))

    entry.connect("key-press-event", key_pressed)
    # A middle click would paste PRIMARY: a target that ignores pastes ignores that one too.
    entry.connect("button-press-event", lambda _w, e: args.ignore_paste and e.button == 2)

    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

    def asked(source, _condition):
        line = source.readline()
        if not line:
            return False
        if line.strip() == "clipboard":
            clipboard.request_text(lambda _c, text: say("CLIPBOARD " + json.dumps(text or "")))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, asked)

    window.show_all()
    window.present()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
