#include "platform/linux/X11KeyEvents.h"

#include "platform/linux/X11KeyFinder.h"
#include "platform/linux/X11KeyLayout.h"
#include "platform/linux/X11KeyMap.h"

#include "base/Log.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Our posted keys normally come back within milliseconds; one that has not after this long was
// lost (the server dropped it), and waiting for it longer would mark a user's key as ours.
constexpr auto kPendingLifetime = std::chrono::seconds(2);

int g_grabError = 0;
int recordGrabError(Display*, XErrorEvent* event)
{
    g_grabError = event->error_code;
    return 0;
}

unsigned modifierMaskFor(Display* display, KeySym symbol, unsigned fallback)
{
    const unsigned mask = XkbKeysymToModifiers(display, symbol);
    return mask ? mask : fallback;
}

}  // namespace

X11KeyEvents::X11KeyEvents()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    int event = 0, error = 0;
    if (XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error)) {
        int major = 2, minor = 2;
        m_hasXInput = XIQueryVersion(m_display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1));
    }
    int tmajor = 0, tminor = 0;
    m_hasXTest = XTestQueryExtension(m_display, &event, &error, &tmajor, &tminor);
    m_hasScreenSaver = XScreenSaverQueryExtension(m_display, &event, &error);
    // Held grabbed keys then report one press and one release instead of a stream of both.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(m_display, True, &detectable);
    m_finder = std::make_unique<X11KeyFinder>(m_display, [this] { drainLater(); });

    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11KeyEvents::drain);
}

X11KeyEvents::~X11KeyEvents()
{
    if (!m_display)
        return;
    stop();
    // Keys of a paste cut short stay down in the server otherwise (a Ctrl held for good).
    for (const auto& [virtualKey, keyCode] : m_pressedAs)
        XTestFakeKeyEvent(m_display, keyCode, False, CurrentTime);
    for (unsigned modifier : m_ourModifiers)
        XTestFakeKeyEvent(m_display, modifier, False, CurrentTime);
    XSync(m_display, False);
    m_finder.reset();  // gives borrowed keys back while the display is open
    delete m_notifier;
    XCloseDisplay(m_display);
}

bool X11KeyEvents::isSupported(QString* why) const
{
    QString reason;
    if (!m_display)
        reason = QStringLiteral("cannot connect to the X display");
    else if (!m_hasXInput)
        reason = QStringLiteral("the X server does not offer XInput 2.1");
    else if (!m_hasXTest)
        reason = QStringLiteral("the X server does not offer XTest");
    if (why)
        *why = reason;
    return reason.isEmpty();
}

bool X11KeyEvents::start(Observer observer, QString* error)
{
    if (m_running)
        return true;
    if (!isSupported(error))
        return false;
    m_observer = std::move(observer);
    findXTestDevices();
    releaseKeysLeftDown();
    selectRawEvents(true);
    m_running = true;
    applyGrabs(m_wanted);
    drainLater();
    return true;
}

void X11KeyEvents::stop()
{
    if (!m_running)
        return;
    selectRawEvents(false);
    releaseGrabs();
    m_running = false;
    m_observer = nullptr;
}

void X11KeyEvents::reenable()
{
    // The X server never turns raw events off by itself; selecting them again is harmless and
    // picks up keyboards plugged in since.
    if (!m_running)
        return;
    findXTestDevices();
    selectRawEvents(true);
}

void X11KeyEvents::selectRawEvents(bool on)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_HierarchyChanged);
    }
    XIEventMask mask;
    mask.deviceid = XIAllDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    XFlush(m_display);
    drainLater();
}

void X11KeyEvents::findXTestDevices()
{
    m_xtestDevices.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST"))
            m_xtestDevices.insert(devices[i].deviceid);
    }
    XIFreeDeviceInfo(devices);
}

// The server keeps an XTest key down until someone releases it, also after its client is gone: a
// run of ours killed mid-paste leaves Ctrl (or V, or Return auto-repeating) held for every window.
// The next start releases whatever the XTest keyboards still hold. A release goes to the XTest
// device only, so a key the user holds on a real keyboard stays down.
void X11KeyEvents::releaseKeysLeftDown()
{
    int released = 0;
    for (int deviceId : m_xtestDevices) {
        XDevice* device = XOpenDevice(m_display, XID(deviceId));
        if (!device)
            continue;
        if (XDeviceState* state = XQueryDeviceState(m_display, device)) {
            auto* item = state->data;
            for (int i = 0; i < state->num_classes; ++i) {
                if (item->c_class == KeyClass) {
                    const auto* keys = reinterpret_cast<const XKeyState*>(item);
                    // The bitmap is indexed by key code whatever num_keys counts.
                    for (int code = 8; code < 256; ++code) {
                        if (keys->keys[code / 8] & (1 << (code % 8))) {
                            XTestFakeKeyEvent(m_display, unsigned(code), False, CurrentTime);
                            ++released;
                        }
                    }
                }
                item = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(item) + item->length);
            }
            XFreeDeviceState(state);
        }
        XCloseDevice(m_display, device);
    }
    if (released > 0) {
        XSync(m_display, False);
        Log::line(QStringLiteral("Released %1 key(s) a synthetic keyboard still held down").arg(released));
    }
}

// Any Xlib call may read what the server sent into Xlib's own queue, after which the socket no
// longer signals it: every call is followed by a look at that queue.
void X11KeyEvents::drainLater()
{
    QMetaObject::invokeMethod(this, &X11KeyEvents::drain, Qt::QueuedConnection);
}

void X11KeyEvents::drain()
{
    while (m_display && XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (m_finder->handle(event))
            continue;
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            // Num Lock, Alt or Super may sit on other modifier bits now: grab anew.
            if (event.xmapping.request == MappingModifier && m_running) {
                const std::vector<Grab> wanted = m_wanted;
                releaseGrabs();
                applyGrabs(wanted);
            }
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(m_display, cookie))
            continue;  // KeyPress/KeyRelease of a grab: the raw event already told us
        if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // Only slave devices: a master repeats its slave's event.
            if (raw->deviceid == raw->sourceid)
                handleRawKey(unsigned(raw->detail), cookie->evtype == XI_RawKeyPress, raw->sourceid);
        } else if (cookie->evtype == XI_HierarchyChanged) {
            findXTestDevices();
            interrupted();
        }
        XFreeEventData(m_display, cookie);
    }
}

// A keyboard came or went: keys it held were let go without a release event. What is held now
// replaces what was seen, and the observer is told to reconcile.
void X11KeyEvents::interrupted()
{
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    drainLater();
    std::set<unsigned> held;
    for (unsigned keyCode : m_userDown) {
        if (keys[keyCode / 8] & (1 << (keyCode % 8)))
            held.insert(keyCode);
    }
    if (held == m_userDown || !m_observer)
        return;
    m_userDown = held;
    KeyEvent event;
    event.kind = KeyEvent::Kind::Interrupted;
    event.flags = flagsOf(m_userDown);
    Observer observer = m_observer;
    observer(event);
}

std::optional<X11KeyEvents::Pending> X11KeyEvents::takePending(unsigned keyCode, bool down)
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_pending.empty() && now - m_pending.front().postedAt > kPendingLifetime)
        m_pending.pop_front();
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const Pending& p) { return p.keyCode == keyCode && p.down == down; });
    if (it == m_pending.end())
        return std::nullopt;
    const Pending taken = *it;
    m_pending.erase(it);
    return taken;
}

void X11KeyEvents::handleRawKey(unsigned keyCode, bool down, int sourceDevice)
{
    const std::optional<Pending> pending =
        m_xtestDevices.count(sourceDevice) ? takePending(keyCode, down) : std::nullopt;
    const bool ours = pending.has_value();
    const std::optional<int> mapped = X11KeyMap::virtualKey(keyCode);
    int virtualKey = mapped ? *mapped : unmappedKeyBase + int(keyCode);
    // Our own key reports what was posted, wherever the layout put it.
    if (pending && pending->virtualKey >= 0)
        virtualKey = pending->virtualKey;
    const bool modifier = X11KeyMap::isModifierKey(virtualKey);

    bool autoRepeat = false;
    if (!ours) {
        if (down) {
            autoRepeat = !m_userDown.insert(keyCode).second;
            if (autoRepeat && modifier)
                return;  // a held modifier is one flags change, not a stream of them
        } else {
            m_userDown.erase(keyCode);
            if (modifier)
                m_liftedModifiers.erase(keyCode);
        }
    }
    if (!m_observer)
        return;

    KeyEvent event;
    event.kind = modifier ? KeyEvent::Kind::FlagsChanged : (down ? KeyEvent::Kind::KeyDown : KeyEvent::Kind::KeyUp);
    event.keyCode = virtualKey;
    event.flags = flagsOf(m_userDown);
    event.autoRepeat = autoRepeat;
    event.synthetic = ours;
    // Keep a copy: the observer may stop us (and drop itself) while it runs.
    Observer observer = m_observer;
    observer(event);
}

std::uint64_t X11KeyEvents::flagsOf(const std::set<unsigned>& keys) const
{
    std::uint64_t flags = 0;
    for (unsigned keyCode : keys) {
        if (const auto virtualKey = X11KeyMap::virtualKey(keyCode))
            flags |= X11KeyMap::modifierBit(*virtualKey);
    }
    return flags;
}

unsigned X11KeyEvents::xModifiers(std::uint64_t flags) const
{
    flags = X11KeyMap::sideBits(flags);
    unsigned mask = 0;
    if (flags & X11KeyMap::controlFamily)
        mask |= ControlMask;
    if (flags & X11KeyMap::shiftFamily)
        mask |= ShiftMask;
    if (flags & X11KeyMap::optionFamily)
        mask |= modifierMaskFor(m_display, XK_Alt_L, Mod1Mask);
    if (flags & X11KeyMap::commandFamily)
        mask |= modifierMaskFor(m_display, XK_Super_L, Mod4Mask);
    return mask;
}

std::vector<X11KeyEvents::Grab> X11KeyEvents::grabsFor(unsigned keyCode, unsigned modifiers) const
{
    // A passive grab matches the modifier state exactly, so every state the lock keys can add
    // needs a grab of its own.
    const unsigned numLock = modifierMaskFor(m_display, XK_Num_Lock, Mod2Mask);
    const unsigned locks[] = {0u, unsigned(LockMask), numLock, unsigned(LockMask) | numLock};
    std::vector<Grab> grabs;
    for (unsigned lock : locks)
        grabs.push_back({keyCode, modifiers | lock});
    return grabs;
}

void X11KeyEvents::setSwallowed(const std::vector<std::pair<int, std::uint64_t>>& shortcuts)
{
    m_shortcutGrabs.clear();
    if (!m_display)
        return;
    for (const auto& [virtualKey, flags] : shortcuts) {
        const auto keyCode = X11KeyMap::xKeyCode(virtualKey);
        // Modifier-only shortcuts are never swallowed: modifier changes always reach applications.
        if (!keyCode || X11KeyMap::isModifierKey(virtualKey))
            continue;
        for (const Grab& grab : grabsFor(*keyCode, xModifiers(flags))) {
            if (std::find(m_shortcutGrabs.begin(), m_shortcutGrabs.end(), grab) == m_shortcutGrabs.end())
                m_shortcutGrabs.push_back(grab);
        }
    }
    std::vector<Grab> wanted = m_shortcutGrabs;
    if (m_escapeClaimed) {
        for (const Grab& grab : grabsFor(*X11KeyMap::xKeyCode(X11KeyMap::escapeKey), 0))
            wanted.push_back(grab);
    }
    applyGrabs(wanted);
}

void X11KeyEvents::setEscapeClaimed(bool claimed)
{
    if (claimed == m_escapeClaimed || !m_display)
        return;
    m_escapeClaimed = claimed;
    std::vector<Grab> wanted = m_shortcutGrabs;
    if (claimed) {
        for (const Grab& grab : grabsFor(*X11KeyMap::xKeyCode(X11KeyMap::escapeKey), 0))
            wanted.push_back(grab);
    }
    applyGrabs(wanted);
}

void X11KeyEvents::applyGrabs(const std::vector<Grab>& wanted)
{
    m_wanted = wanted;
    if (!m_display || !m_running)
        return;  // grabs are held only while observing; start() makes them
    const Window root = DefaultRootWindow(m_display);
    XErrorHandler previous = XSetErrorHandler(recordGrabError);
    for (const Grab& grab : m_grabbed) {
        if (std::find(wanted.begin(), wanted.end(), grab) == wanted.end())
            XUngrabKey(m_display, int(grab.keyCode), grab.modifiers, root);
    }
    std::vector<Grab> grabbed;
    for (const Grab& grab : wanted) {
        if (std::find(m_grabbed.begin(), m_grabbed.end(), grab) == m_grabbed.end()) {
            g_grabError = 0;
            XGrabKey(m_display, int(grab.keyCode), grab.modifiers, root, False, GrabModeAsync, GrabModeAsync);
            XSync(m_display, False);
            if (g_grabError) {
                std::fprintf(stderr, "Tavlo: the key %u with modifiers 0x%x is taken by another application\n",
                             grab.keyCode, grab.modifiers);
                continue;
            }
        }
        grabbed.push_back(grab);
    }
    XSync(m_display, False);
    XSetErrorHandler(previous);
    m_grabbed = std::move(grabbed);
    drainLater();
}

void X11KeyEvents::releaseGrabs()
{
    const Window root = DefaultRootWindow(m_display);
    for (const Grab& grab : m_grabbed)
        XUngrabKey(m_display, int(grab.keyCode), grab.modifiers, root);
    m_grabbed.clear();
    XFlush(m_display);
    drainLater();
}

bool X11KeyEvents::fake(unsigned keyCode, bool down, int virtualKey)
{
    m_pending.push_back({keyCode, down, std::chrono::steady_clock::now(), virtualKey});
    return XTestFakeKeyEvent(m_display, keyCode, down ? True : False, CurrentTime);
}

std::optional<unsigned> X11KeyEvents::keyCodeToPress(int virtualKey)
{
    const std::optional<unsigned> position = X11KeyMap::xKeyCode(virtualKey);
    const std::optional<X11KeyLayout::Symbol> symbol = X11KeyLayout::usSymbol(virtualKey);
    if (!symbol)
        return position;
    const std::optional<unsigned> keyCode = m_finder->press(*symbol, position);
    drainLater();  // the finder read from the connection
    return keyCode;
}

bool X11KeyEvents::post(int virtualKey, bool down, std::uint64_t flags)
{
    if (!m_display || !m_hasXTest)
        return false;

    if (X11KeyMap::isModifierKey(virtualKey)) {
        const auto keyCode = X11KeyMap::xKeyCode(virtualKey);
        if (!keyCode)
            return false;
        const bool sent = fake(*keyCode, down);
        XFlush(m_display);
        drainLater();
        return sent;
    }

    // The release goes to the key code the press went to, whatever the layout is by then; a
    // repeated press of a held key likewise.
    std::optional<unsigned> keyCode;
    if (const auto pressed = m_pressedAs.find(virtualKey); pressed != m_pressedAs.end())
        keyCode = pressed->second;
    else if (down)
        keyCode = keyCodeToPress(virtualKey);
    else
        return true;  // never pressed: nothing to release
    if (!keyCode)
        return false;

    // The modifier keys that the flags ask for, by side.
    const std::uint64_t sides = X11KeyMap::sideBits(flags);
    std::set<unsigned> wanted;
    for (std::uint64_t bit = 1; bit <= X11KeyMap::rightShift; bit <<= 1) {
        if (sides & bit)
            wanted.insert(*X11KeyMap::xKeyCode(X11KeyMap::modifierKeyForBit(bit)));
    }

    bool sent = true;
    if (down) {
        for (unsigned held : m_userDown) {
            const auto heldKey = X11KeyMap::virtualKey(held);
            if (heldKey && X11KeyMap::modifierBit(*heldKey) && !wanted.count(held) && !m_liftedModifiers.count(held)) {
                m_liftedModifiers.insert(held);
                fake(held, false);
            }
        }
        for (unsigned modifier : wanted) {
            if (!m_userDown.count(modifier) && m_ourModifiers.insert(modifier).second)
                fake(modifier, true);
        }
        m_postedDown.insert(*keyCode);
        m_pressedAs[virtualKey] = *keyCode;
        sent = fake(*keyCode, true, virtualKey);
    } else {
        sent = fake(*keyCode, false, virtualKey);
        m_postedDown.erase(*keyCode);
        m_pressedAs.erase(virtualKey);
        if (m_postedDown.empty()) {
            for (unsigned modifier : m_ourModifiers)
                fake(modifier, false);
            m_ourModifiers.clear();
            // Put back what the user still holds.
            for (unsigned lifted : m_liftedModifiers) {
                if (m_userDown.count(lifted))
                    fake(lifted, true);
            }
            m_liftedModifiers.clear();
        }
    }
    XFlush(m_display);
    if (!down)
        m_finder->released(*keyCode);
    drainLater();
    return sent;
}

bool X11KeyEvents::hasBorrowedKeys() const
{
    return m_finder && m_finder->hasBorrowed();
}

void X11KeyEvents::restoreBorrowedKeys()
{
    if (m_finder)
        m_finder->restore();
    drainLater();
}

bool X11KeyEvents::isKeyDown(int virtualKey) const
{
    const auto keyCode = X11KeyMap::xKeyCode(virtualKey);
    if (!m_display || !keyCode)
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    const_cast<X11KeyEvents*>(this)->drainLater();
    return keys[*keyCode / 8] & (1 << (*keyCode % 8));
}

std::uint64_t X11KeyEvents::modifierFlags() const
{
    if (!m_display)
        return 0;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    const_cast<X11KeyEvents*>(this)->drainLater();
    std::set<unsigned> down;
    for (unsigned keyCode = 8; keyCode < 256; ++keyCode) {
        if (keys[keyCode / 8] & (1 << (keyCode % 8)))
            down.insert(keyCode);
    }
    return flagsOf(down);
}

double X11KeyEvents::idleSeconds() const
{
    if (!m_display || !m_hasScreenSaver)
        return 0;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    double seconds = 0;
    if (info && XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info))
        seconds = double(info->idle) / 1000.0;
    XFree(info);
    const_cast<X11KeyEvents*>(this)->drainLater();
    return seconds;
}

std::optional<QString> X11KeyEvents::keyLabel(int virtualKey) const
{
    const auto keyCode = X11KeyMap::xKeyCode(virtualKey);
    if (!m_display || !keyCode)
        return std::nullopt;
    XkbStateRec state;
    const unsigned group = XkbGetState(m_display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    const KeySym symbol = XkbKeycodeToKeysym(m_display, KeyCode(*keyCode), int(group), 0);
    const_cast<X11KeyEvents*>(this)->drainLater();
    if (symbol == NoSymbol)
        return std::nullopt;
    // Latin-1 key symbols are their own code points; the others carry theirs above 0x1000000.
    if ((symbol >= 0x20 && symbol <= 0x7e) || (symbol >= 0xa0 && symbol <= 0xff))
        return QString(QChar(char16_t(symbol)));
    if ((symbol & 0xff000000) == 0x01000000) {
        const char32_t codePoint = char32_t(symbol & 0xffffff);
        return QString::fromUcs4(&codePoint, 1);
    }
    const char* name = XKeysymToString(symbol);
    return name ? std::optional<QString>(QString::fromLatin1(name)) : std::nullopt;
}
