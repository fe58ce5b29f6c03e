/*
 * Opens its own display connection and asks an X11KeyFinder on it for the key that types a virtual
 * key's US symbol. It falls back to the key's fixed position when there is no display, no US
 * symbol, or no key in the current group that types it.
 */
#include "platform/linux/X11LayoutKeys.h"

#include "platform/linux/X11KeyFinder.h"
#include "platform/linux/X11KeyLayout.h"
#include "platform/linux/X11KeyMap.h"

#include <X11/Xlib.h>

X11LayoutKeys::X11LayoutKeys() : m_display(XOpenDisplay(nullptr))
{
    // The finder's map events are taken from the queue whenever it looks; nothing else is read here.
    if (m_display)
        m_finder = std::make_unique<X11KeyFinder>(m_display, [] {});
}

X11LayoutKeys::~X11LayoutKeys()
{
    // The finder goes first because its destructor may still talk to the display.
    m_finder.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

std::optional<unsigned> X11LayoutKeys::keyCode(int virtualKey)
{
    const std::optional<unsigned> position = X11KeyMap::xKeyCode(virtualKey);
    const std::optional<X11KeyLayout::Symbol> symbol = X11KeyLayout::usSymbol(virtualKey);
    if (!m_finder || !symbol)
        return position;
    if (const std::optional<unsigned> found = m_finder->find(*symbol, position))
        return found;
    return position;
}
