#pragma once

#include "base/Scheduler.h"
#include "platform/linux/X11KeyLayout.h"

#include <functional>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

// The key codes that type given key symbols on the X display's keyboard as it is laid out now.
//
// Keeps a copy of the server's keyboard map, read again only after the server announces a new
// keyboard or a map change, and of the current group, which the server's group events carry (XKB
// events on the connection it shares with X11KeyEvents, handed in through handle()); so finding a
// key costs no round trip. A symbol no key of the current group types is put on a spare key code for the
// moment of the press, as X clients that type text do; the key is given back (the map becomes
// exactly what it was) a moment after its release — the target reads the map when it handles the
// key, which may be later than the press — and at the latest when this object ends. A key that
// someone else's new map has taken over meanwhile is left alone.
//
// Main thread only.
class X11KeyFinder {
public:
    // `readAhead` is called after this object talked to the server on its own (giving a key back
    // on its timer): the connection's owner must then look at the events Xlib queued meanwhile.
    X11KeyFinder(Display* display, std::function<void()> readAhead);
    ~X11KeyFinder();
    X11KeyFinder(const X11KeyFinder&) = delete;
    X11KeyFinder& operator=(const X11KeyFinder&) = delete;

    // Takes the keyboard-map and group events of this connection; returns whether `event` was one.
    bool handle(const XEvent& event);

    // The key code to press for `symbol`, preferring `preferred` when it types the symbol;
    // borrows a spare key code when no key of the current group does. Nothing when the symbol
    // cannot be typed at all (no spare key code, or the server refused the map change).
    std::optional<unsigned> press(X11KeyLayout::Symbol symbol, std::optional<unsigned> preferred);
    // The key code that types `symbol` in the current group, preferring `preferred`, without
    // borrowing one: for keys typed elsewhere (a compositor's virtual keyboard) that a change of
    // this display's map would not reach. Nothing when no key of the current group types it.
    std::optional<unsigned> find(X11KeyLayout::Symbol symbol, std::optional<unsigned> preferred);
    // The press of `keyCode` ended; a borrowed key is given back after a moment.
    void released(unsigned keyCode);
    // Gives back every borrowed key that is not held down, now.
    void restore();
    // Whether a spare key code carries a borrowed symbol now.
    bool hasBorrowed() const { return !m_borrowed.empty(); }

    // How long a borrowed key outlives its release: enough for a busy target to handle the key
    // with the map it was pressed under.
    static constexpr double borrowHold = 1.0;

private:
    struct Borrowed {
        unsigned keyCode;
        X11KeyLayout::Symbol lower;
        X11KeyLayout::Symbol upper;
        bool down;
    };

    void takeQueuedEvents();
    void readMap();
    std::optional<unsigned> borrow(X11KeyLayout::Symbol symbol);
    bool giveBack(const Borrowed& borrowed);

    Display* m_display;
    std::function<void()> m_readAhead;
    int m_xkbEventBase = -1;
    bool m_mapStale = true;
    X11KeyLayout::Table m_table;
    unsigned m_group = 0;
    std::vector<Borrowed> m_borrowed;
    Timer m_restoreTimer;
};
