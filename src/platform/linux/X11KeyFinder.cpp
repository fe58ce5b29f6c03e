/*
 * Finds the key codes that type given key symbols on an X display, from a cached copy of the XKB
 * keyboard map and the current group, and when no key types a symbol it writes the symbol onto a
 * spare key code for the press. The constructor subscribes to XKB new-keyboard, map and group
 * events. handle() and takeQueuedEvents() apply those events by marking the cache stale or
 * updating the group. find() and press() reread the map only when it is stale, then ask
 * X11KeyLayout::keyFor. press() falls back to borrow(), which records the key in m_borrowed with a
 * down flag. released() schedules restore(), which passes keys no longer down to giveBack();
 * giveBack() clears a key only if the server still shows the symbols put there.
 */
#include "platform/linux/X11KeyFinder.h"

#include "base/Env.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace {

// Error code left by recordMapError during changeChecked; zero means no error was seen.
int g_mapError = 0;
// Installed in place of Xlib's default error handler, which exits the process, so a refused map
// change becomes a value to test instead.
int recordMapError(Display*, XErrorEvent* event)
{
    g_mapError = event->error_code;
    return 0;
}

// Runs `change` and waits for the server's answer; returns whether it raised no error.
template <typename Change>
bool changeChecked(Display* display, Change change)
{
    // The first sync flushes earlier requests so their errors are not blamed on `change`. The
    // second waits until the server has answered `change`, so any error has reached recordMapError
    // before the old handler is put back.
    XSync(display, False);
    g_mapError = 0;
    XErrorHandler previous = XSetErrorHandler(recordMapError);
    change();
    XSync(display, False);
    XSetErrorHandler(previous);
    return g_mapError == 0;
}

}  // namespace

X11KeyFinder::X11KeyFinder(Display* display, std::function<void()> readAhead)
    : m_display(display), m_readAhead(std::move(readAhead))
{
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    // Without XKB, m_xkbEventBase stays -1, so handle() and takeQueuedEvents() ignore every event,
    // and m_mapStale stays true so each lookup calls readMap again.
    if (!XkbQueryExtension(m_display, &opcode, &m_xkbEventBase, &error, &major, &minor)) {
        m_xkbEventBase = -1;
        return;
    }
    XkbSelectEvents(m_display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    // Only the group detail of state events is selected, so other state changes are not reported.
    XkbSelectEventDetails(m_display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    XFlush(m_display);
}

X11KeyFinder::~X11KeyFinder()
{
    for (Borrowed& borrowed : m_borrowed)
        borrowed.down = false;  // the display is about to close: nothing is held any more
    restore();
}

bool X11KeyFinder::handle(const XEvent& event)
{
    // All XKB events share one core event type, the base returned by XkbQueryExtension; the XKB
    // subtype is in xkb_type.
    if (m_xkbEventBase < 0 || event.type != m_xkbEventBase)
        return false;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    switch (xkb.any.xkb_type) {
    case XkbNewKeyboardNotify:
    case XkbMapNotify:
        // The map is not read here; the next find() or press() rereads it.
        m_mapStale = true;
        break;
    case XkbStateNotify:
        m_group = unsigned(xkb.state.group);
        break;
    default:
        break;
    }
    // Returns true for every XKB event, including subtypes it ignores.
    return true;
}

// Events already sent are read now rather than when the event loop next looks, so that a layout
// switched just before a paste is the one the paste uses. Only keyboard-map events are taken; the
// rest stay queued for X11KeyEvents.
void X11KeyFinder::takeQueuedEvents()
{
    if (m_xkbEventBase < 0)
        return;
    XEvent event;
    while (XCheckTypedEvent(m_display, m_xkbEventBase, &event))
        handle(event);
}

void X11KeyFinder::readMap()
{
    // The table is emptied first, so a failed read leaves no keys rather than the old map, and
    // m_mapStale is set back to true below so the next lookup retries.
    m_table = {};
    m_mapStale = false;
    XkbStateRec state;
    // On failure the group last taken from events is kept.
    if (XkbGetState(m_display, XkbUseCoreKbd, &state) == Success)
        m_group = state.group;
    XkbDescPtr xkb = XkbGetMap(m_display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbVirtualModMapMask,
                               XkbUseCoreKbd);
    if (!xkb) {
        m_mapStale = true;
        return;
    }
    m_table.minKeyCode = xkb->min_key_code;
    m_table.maxKeyCode = xkb->max_key_code;
    for (unsigned keyCode = xkb->min_key_code; keyCode <= xkb->max_key_code; ++keyCode) {
        X11KeyLayout::Key key;
        key.keyCode = keyCode;
        const int groups = XkbKeyNumGroups(xkb, keyCode);
        for (int group = 0; group < groups; ++group) {
            std::vector<X11KeyLayout::Symbol> levels;
            const int width = XkbKeyGroupWidth(xkb, keyCode, group);
            for (int level = 0; level < width; ++level)
                levels.push_back(X11KeyLayout::Symbol(XkbKeySymEntry(xkb, keyCode, level, group)));
            key.groups.push_back(std::move(levels));
        }
        // This decides which of its groups a key uses when the current group is beyond them; any
        // action other than clamp or redirect is stored as wrap.
        const unsigned char info = XkbKeyGroupInfo(xkb, keyCode);
        switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: key.outOfRange = X11KeyLayout::OutOfRange::Clamp; break;
        case XkbRedirectIntoRange:
            key.outOfRange = X11KeyLayout::OutOfRange::Redirect;
            key.redirectGroup = unsigned(XkbOutOfRangeGroupNumber(info));
            break;
        default: key.outOfRange = X11KeyLayout::OutOfRange::Wrap; break;
        }
        // A key bound to a real or virtual modifier is kept even without symbols, so spareKey
        // never borrows it.
        key.modifier = (xkb->map->modmap && xkb->map->modmap[keyCode])
                       || (xkb->server && xkb->server->vmodmap && xkb->server->vmodmap[keyCode]);
        // Keys with neither groups nor a modifier are left out, and spareKey treats absent key
        // codes as free.
        if (!key.groups.empty() || key.modifier)
            m_table.keys.push_back(std::move(key));
    }
    XkbFreeKeyboard(xkb, 0, True);
}

std::optional<unsigned> X11KeyFinder::find(X11KeyLayout::Symbol symbol, std::optional<unsigned> preferred)
{
    takeQueuedEvents();
    if (m_mapStale)
        readMap();
    return X11KeyLayout::keyFor(m_table, m_group, symbol, preferred);
}

std::optional<unsigned> X11KeyFinder::press(X11KeyLayout::Symbol symbol, std::optional<unsigned> preferred)
{
    takeQueuedEvents();
    if (m_mapStale)
        readMap();
    const std::optional<unsigned> keyCode = X11KeyLayout::keyFor(m_table, m_group, symbol, preferred);
    if (!keyCode)
        return borrow(symbol);
    // A symbol borrowed a moment ago is still on its key: keep it there while it is pressed again.
    for (Borrowed& borrowed : m_borrowed) {
        // The borrowed entry is marked down again and the pending restore is cancelled, so the key
        // is not cleared between this press and its release; released() schedules it again.
        if (borrowed.keyCode == *keyCode) {
            borrowed.down = true;
            m_restoreTimer.cancel();
        }
    }
    return keyCode;
}

std::optional<unsigned> X11KeyFinder::borrow(X11KeyLayout::Symbol symbol)
{
    // Key codes already carrying a borrowed symbol are excluded, so two symbols never share a key.
    std::set<unsigned> taken;
    for (const Borrowed& borrowed : m_borrowed)
        taken.insert(borrowed.keyCode);
    // A key held down now (by the user or by us) is in use even without symbols.
    char keys[32] = {};
    // XQueryKeymap fills 32 bytes with one bit per key code 0..255: bit keyCode%8 of byte
    // keyCode/8. For example, key code 65 is bit 1 of byte 8.
    XQueryKeymap(m_display, keys);
    for (unsigned keyCode = 0; keyCode < 256; ++keyCode) {
        if (keys[keyCode / 8] & (1 << (keyCode % 8)))
            taken.insert(keyCode);
    }
    const std::optional<unsigned> spare = X11KeyLayout::spareKey(m_table, taken);
    if (!spare) {
        std::fprintf(stderr, "Tavlo: no spare key code to type the key symbol 0x%x\n", unsigned(symbol));
        return std::nullopt;
    }
    KeySym lower = 0, upper = 0;
    // The lower form goes on the first level and the upper form on the second. For a symbol
    // without case both forms are the same, so the second level is NoSymbol.
    XConvertCase(KeySym(symbol), &lower, &upper);
    KeySym symbols[2] = {lower, upper == lower ? NoSymbol : upper};
    const bool changed = changeChecked(m_display, [&] { XChangeKeyboardMapping(m_display, int(*spare), 2, symbols, 1); });
    if (!changed) {
        std::fprintf(stderr, "Tavlo: the X server refused to put the key symbol 0x%x on key %u\n", unsigned(symbol), *spare);
        return std::nullopt;
    }
    // Recorded as down because the caller presses it now. Cancelling the timer defers giving back
    // earlier released keys until this key's release schedules a restore.
    m_borrowed.push_back({*spare, X11KeyLayout::Symbol(lower), X11KeyLayout::Symbol(symbols[1]), true});
    m_restoreTimer.cancel();
    // The next lookup rereads the map and sees the borrowed symbol.
    m_mapStale = true;
    return spare;
}

void X11KeyFinder::released(unsigned keyCode)
{
    // `any` is true when at least one borrowed key is up, even if `keyCode` itself was never
    // borrowed; a restore is then scheduled borrowHold seconds later.
    bool any = false;
    for (Borrowed& borrowed : m_borrowed) {
        if (borrowed.keyCode == keyCode)
            borrowed.down = false;
        any = any || !borrowed.down;
    }
    if (any)
        m_restoreTimer = Env::scheduler().after(borrowHold, [this] {
            restore();
            if (m_readAhead)
                m_readAhead();
        });
}

void X11KeyFinder::restore()
{
    m_restoreTimer.cancel();
    // Held keys wait for a later restore; released ones leave m_borrowed whether or not giveBack
    // cleared them.
    std::vector<Borrowed> kept;
    for (const Borrowed& borrowed : m_borrowed) {
        if (borrowed.down)
            kept.push_back(borrowed);
        else
            giveBack(borrowed);
    }
    m_borrowed = std::move(kept);
}

bool X11KeyFinder::giveBack(const Borrowed& borrowed)
{
    // A new keyboard map (another layout chosen meanwhile) replaced ours: the key is no longer
    // ours to clear.
    int width = 0;
    KeySym* current = XGetKeyboardMapping(m_display, KeyCode(borrowed.keyCode), 1, &width);
    // The key counts as ours only when its first symbol is the lower form written and every other
    // symbol is NoSymbol or one of the two written. For example, if a new layout put q there, the
    // first symbol differs and the key is left alone.
    const bool ours = current && width >= 1 && current[0] == borrowed.lower
                      && std::all_of(current, current + width, [&](KeySym s) {
                             return s == NoSymbol || s == borrowed.lower || s == borrowed.upper;
                         });
    if (current)
        XFree(current);
    if (!ours)
        return false;
    KeySym none = NoSymbol;
    // Writes a single NoSymbol to empty the key.
    const bool cleared = changeChecked(m_display, [&] { XChangeKeyboardMapping(m_display, int(borrowed.keyCode), 1, &none, 1); });
    if (!cleared)
        std::fprintf(stderr, "Tavlo: could not clear the borrowed key %u\n", borrowed.keyCode);
    // Marked stale even after a refusal, so the next lookup rereads the map either way.
    m_mapStale = true;
    return cleared;
}
