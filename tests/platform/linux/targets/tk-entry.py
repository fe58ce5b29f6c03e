#!/usr/bin/python3
"""A Tk window with one focused entry, for the typing tests.

Standard output, one line each, flushed at once:
  READY            the entry has the keyboard focus (keys typed from now on reach it)
  "<text>"         the entry's whole text after each change, as a JSON string
  ENTER            Return (or keypad Enter) was pressed in the entry

Options:
  --title TITLE    the window title (default "Tk entry")
  --text TEXT      the entry starts with TEXT, all of it selected (to be copied)
  --ignore-paste   the entry swallows Ctrl+V, Ctrl+Shift+V and Shift+Insert, as a target that
                   never takes our paste would
"""
import argparse
import json
import sys
import tkinter


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Tk entry")
    parser.add_argument("--text", default="")
    parser.add_argument("--ignore-paste", action="store_true")
    args = parser.parse_args()

    root = tkinter.Tk(className="tk-entry")
    root.title(args.title)
    root.geometry("480x60")
    text = tkinter.StringVar(root, value=args.text)
    entry = tkinter.Entry(root, textvariable=text)
    entry.pack(fill="both", expand=True)

    text.trace_add("write", lambda *_: say(json.dumps(text.get())))
    entry.bind("<Return>", lambda _e: say("ENTER"))
    entry.bind("<KP_Enter>", lambda _e: say("ENTER"))

    ready = []

    def focused(_event):
        if not ready:
            ready.append(True)
            entry.selection_range(0, "end")
            say("READY")

    entry.bind("<FocusIn>", focused)

    if args.ignore_paste:
        # Tk binds the paste to the virtual event <<Paste>> (Ctrl+V, Shift+Insert, and the
        # keysym-independent Control-Key-v binding of X11); "break" ends its handling.
        for sequence in ("<<Paste>>", "<<PasteSelection>>", "<Control-v>", "<Control-V>", "<Shift-Insert>"):
            entry.bind(sequence, lambda _e: "break")

    root.deiconify()
    root.lift()
    root.after(0, entry.focus_force)
    root.mainloop()


if __name__ == "__main__":
    main()
