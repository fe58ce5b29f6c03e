#pragma once

#include <memory>
#include <optional>

class X11KeyFinder;
typedef struct _XDisplay Display;

// Which key position types a key's US symbol ("v" for virtual key 9) in the keyboard layout the X
// display has now, for keys typed through a compositor's virtual keyboard, which goes by position.
// Under Wayland, XWayland's keyboard map is the compositor's layout, so Ctrl+V is pressed on the
// key that types v there (under Dvorak, the US "." position). Where no key of the current group
// types the symbol (a Cyrillic layout) the US position is used: toolkits match such shortcuts
// through the Latin group. Modifiers and the keypad always go by position.
//
// Uses a connection of its own to the display named by DISPLAY, on which it only reads; without a
// display every key goes by position. Main thread only.
class X11LayoutKeys {
public:
    X11LayoutKeys();
    ~X11LayoutKeys();
    X11LayoutKeys(const X11LayoutKeys&) = delete;
    X11LayoutKeys& operator=(const X11LayoutKeys&) = delete;

    // The X key code to press for a virtual key code, or nothing for a key a PC keyboard lacks.
    std::optional<unsigned> keyCode(int virtualKey);

private:
    Display* m_display = nullptr;
    std::unique_ptr<X11KeyFinder> m_finder;
};
