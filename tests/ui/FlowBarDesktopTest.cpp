// The flow bar on a real X server: it never takes the keyboard focus from the window being typed
// into, clicks pass through it while processing, and it sits at the bottom centre of the monitor
// under the pointer as monitors come and go. The X server is Xvfb (scripts/test-servers), one
// 1280 × 800 screen, with openbox as its window manager where it is installed (the bar bypasses
// it); monitors are made with RandR 1.5 (`xrandr --setmonitor`), which Qt reports as screens of
// their own.

#include "DesktopTestSupport.h"
#include "FlowBarRig.h"
#include "platform/linux/X11Compositor.h"
#include "TestSupport.h"
#include "ui/FlowBarController.h"
#include "ui/FlowBarView.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <utility>

namespace {

using flowbar_test::DictationRig;
using Mode = DictationController::Mode;
using Kind = DictationController::State::Kind;

// The user's mouse, through XTest from a connection of its own.
class UserPointer {
public:
    UserPointer() : m_display(XOpenDisplay(nullptr)) {}
    ~UserPointer()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }
    void moveTo(QPoint at)
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XSync(m_display, False);
    }
    void click(QPoint at)
    {
        moveTo(at);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// Counts the mouse presses that reach a window's widgets.
class PressCounter : public QObject {
public:
    explicit PressCounter(QWidget& window) : m_window(window) { QCoreApplication::instance()->installEventFilter(this); }
    ~PressCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->window() == &m_window)
                ++presses;
        return false;
    }

private:
    QWidget& m_window;
};

// What the X server says about a window: where it is and whether it is override-redirect, and
// who has the keyboard focus.
struct ServerView {
    ServerView() : display(XOpenDisplay(nullptr)) {}
    ~ServerView()
    {
        if (display)
            XCloseDisplay(display);
    }
    QRect geometry(WId window) const
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, Window(window), &attributes))
            return {};
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(display, Window(window), DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }
    bool overrideRedirect(WId window) const
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, Window(window), &attributes) && attributes.override_redirect;
    }
    bool isMapped(WId window) const
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display, Window(window), &attributes) && attributes.map_state == IsViewable;
    }
    // Whether the focus window is `window` or inside it.
    bool hasFocus(WId window) const
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        for (Window w = focus; w && w != DefaultRootWindow(display);) {
            if (w == Window(window))
                return true;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, w, &root, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            w = parent;
        }
        return false;
    }
    Display* display;
};

class FlowBarDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_X();
        ASSERT_TRUE(pointer.isOpen() && server.display);
        // Out of the way of the bar until a test moves it.
        pointer.moveTo({100, 100});
        rig = std::make_unique<DictationRig>(env.settings, env.scheduler);
        bar = std::make_unique<FlowBarController>(*rig->controller, rig->settings);
        bar->setTranslucencyProbe([this] { return compositor.isRunning(); });
    }
    void TearDown() override
    {
        bar.reset();
        rig.reset();
    }

    QWidget& panel() { return *bar->panel(); }
    WId panelWindow() { return panel().winId(); }
    // The panel as the X server has it, once it got there.
    bool panelAt(const QRect& frame)
    {
        return waitUntil([&] { return server.isMapped(panelWindow()) && server.geometry(panelWindow()) == frame; });
    }
    QRect frameOn(const QRect& available, QSize size) { return FlowBarLayout::frame(size, available); }
    void settle() { env.scheduler.advance(1); }

    ScopedTestEnv env;
    UserPointer pointer;
    ServerView server;
    X11Compositor compositor;
    std::unique_ptr<DictationRig> rig;
    std::unique_ptr<FlowBarController> bar;
};

TEST_F(FlowBarDesktopTest, TypingGoesOnIntoTheFocusedFieldWhateverTheBarDoes)
{
    TestWindow window;
    ASSERT_TRUE(window.isReady());
    UserKeyboard keyboard;
    ASSERT_TRUE(keyboard.isOpen());
    int typed = 0;
    // One key typed by the user lands in the field, and the field's window keeps the focus.
    auto typeAndCheck = [&](const char* step) {
        SCOPED_TRACE(step);
        keyboard.tap(XKey::a);
        ++typed;
        EXPECT_TRUE(waitUntil([&] { return window.field().text().size() == typed; }))
            << "the field has " << window.field().text().size() << " letters";
        EXPECT_TRUE(server.hasFocus(window.window().winId()));
        EXPECT_EQ(QApplication::focusWidget(), &window.field());
        EXPECT_TRUE(window.window().isActiveWindow());
    };

    bar->start();
    ASSERT_TRUE(waitUntil([&] { return server.isMapped(panelWindow()); }));
    EXPECT_TRUE(server.overrideRedirect(panelWindow()));
    typeAndCheck("idle handle shown");

    // Clicking the handle starts hands-free dictation without taking the focus.
    const QRect handle = frameOn(QGuiApplication::primaryScreen()->availableGeometry(), {84, 28});
    pointer.click(handle.topLeft() + FlowBarLayout::idleHandleRect(QSizeF(handle.size()), 0).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return rig->controller->state() == DictationController::State::recording(Mode::handsFree); }));
    pointer.moveTo({100, 100});
    settle();
    typeAndCheck("hands-free recording after a click on the bar");

    env.scheduler.advance(1);
    rig->controller->finishRecording();
    settle();
    typeAndCheck("processing");

    rig->endProcessing();
    rig->say(QStringLiteral("Didn't catch that — no speech heard"));
    typeAndCheck("message");

    rig->settings.setShowFlowBar(false);
    env.scheduler.advance(4);
    ASSERT_TRUE(waitUntil([&] { return !server.isMapped(panelWindow()); }));
    typeAndCheck("bar hidden");

    rig->record(Mode::hold);
    ASSERT_TRUE(waitUntil([&] { return server.isMapped(panelWindow()); }));
    typeAndCheck("shown again for a recording");
}

TEST_F(FlowBarDesktopTest, ClicksPassThroughWhileProcessingAndAMessageShows)
{
    bar->start();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // A button under the bar's place, in a window of its own.
    QWidget beneath(nullptr, Qt::FramelessWindowHint);
    auto* button = new QPushButton(QStringLiteral("Beneath"), &beneath);
    beneath.setGeometry(QRect(QPoint(0, 0), QSize(400, 120)).translated(
        frameOn(available, {190, 44}).center() - QPoint(200, 60)));
    button->setGeometry(beneath.rect());
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    beneath.show();
    ASSERT_TRUE(waitUntil([&] { return server.isMapped(beneath.winId()); }));

    const struct {
        const char* name;
        std::function<void()> reach;
        QSize size;
        bool passes;
    } cases[] = {
        {"hands-free recording takes the click", [&] { rig->record(Mode::handsFree); }, {190, 44}, false},
        {"processing lets it through", [&] { rig->process(); }, {100, 44}, true},
        {"a message lets it through", [&] { rig->say(QStringLiteral("Nothing to paste yet")); }, {}, true},
    };
    PressCounter onBar(panel());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.reach();
        settle();
        const QRect frame = frameOn(available, c.size.isValid() ? c.size : bar->panelSize());
        ASSERT_TRUE(panelAt(frame));
        // The bar must be above the button for the click to mean anything.
        panel().raise();
        QApplication::processEvents();
        const int before = clicks;
        const int barBefore = onBar.presses;
        // The middle of the pill: the waveform, the dots or the text. The click reaches either the
        // button or the bar, and the test waits for the one it expects.
        pointer.click(frame.center() + QPoint(0, 4));
        EXPECT_TRUE(waitUntil([&] { return c.passes ? clicks > before : onBar.presses > barBefore; }, 5000))
            << (c.passes ? "the button" : "the bar") << " never got the click";
        EXPECT_EQ(clicks - before, c.passes ? 1 : 0);
        EXPECT_EQ(onBar.presses > barBefore, !c.passes);
        pointer.moveTo({100, 100});
        rig->controller->cancel(true);
        rig->endProcessing();
        env.scheduler.advance(4);
    }
}

// The screens as Qt has them: where each is and what it leaves free.
QList<std::pair<QRect, QRect>> screenAreas()
{
    QList<std::pair<QRect, QRect>> areas;
    for (QScreen* screen : QGuiApplication::screens())
        areas.append({screen->geometry(), screen->availableGeometry()});
    return areas;
}

// Two monitors side by side made from the one screen, removed again at the end. The end waits for
// Qt to have the screens as they were, so that a test after this one in the same program does
// not start on monitors that are gone.
class SplitScreen {
public:
    SplitScreen() : m_xrandr(QStandardPaths::findExecutable(QStringLiteral("xrandr"))), m_before(screenAreas()) {}
    ~SplitScreen()
    {
        removeRight();
        run({QStringLiteral("--delmonitor"), QStringLiteral("TavloLeft")});
        EXPECT_TRUE(waitUntil([&] { return screenAreas() == m_before; })) << "Qt did not see the monitors go";
    }
    bool available() const { return !m_xrandr.isEmpty(); }
    bool split()
    {
        return run({QStringLiteral("--setmonitor"), QStringLiteral("TavloLeft"), QStringLiteral("640/169x800/212+0+0"),
                    QStringLiteral("screen")})
            && addRight();
    }
    bool addRight()
    {
        return run({QStringLiteral("--setmonitor"), QStringLiteral("TavloRight"), QStringLiteral("640/169x800/212+640+0"),
                    QStringLiteral("none")});
    }
    bool removeRight() { return run({QStringLiteral("--delmonitor"), QStringLiteral("TavloRight")}); }

private:
    bool run(const QStringList& arguments) const
    {
        if (m_xrandr.isEmpty())
            return false;
        QProcess process;
        process.start(m_xrandr, arguments);
        return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QString m_xrandr;
    QList<std::pair<QRect, QRect>> m_before;
};

// A dock along the bottom of the screen, as a desktop's panel is: a window that reserves the
// bottom `height` px (_NET_WM_STRUT_PARTIAL), which the window manager takes out of the area it
// announces as free (_NET_WORKAREA on the root window). The window manager writes that area again
// whenever the monitors change, so only a reservation it knows of lasts; without a window manager
// the dock announces the area itself. Gone again at the end.
class Dock {
public:
    Dock(Display* display, int height) : m_display(display)
    {
        const Window root = DefaultRootWindow(display);
        const int width = DisplayWidth(display, DefaultScreen(display));
        const int screenHeight = DisplayHeight(display, DefaultScreen(display));
        m_window = XCreateSimpleWindow(display, root, 0, screenHeight - height, unsigned(width), unsigned(height), 0, 0, 0);
        Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        XChangeProperty(display, m_window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dock), 1);
        const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
        XChangeProperty(display, m_window, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 12);
        XChangeProperty(display, m_window, atom("_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 4);
        XMapWindow(display, m_window);
        m_announces = XGetSelectionOwner(display, atom("WM_S0")) == None;
        if (m_announces) {
            const long area[4] = {0, 0, width, screenHeight - height};
            XChangeProperty(display, root, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(area), 4);
        }
        XSync(display, False);
    }
    ~Dock()
    {
        XDestroyWindow(m_display, m_window);
        if (m_announces)
            XDeleteProperty(m_display, DefaultRootWindow(m_display), atom("_NET_WORKAREA"));
        XSync(m_display, False);
    }

private:
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }
    Display* m_display;
    Window m_window;
    bool m_announces;
};

QScreen* screenAt(const QRect& geometry)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->geometry() == geometry)
            return screen;
    }
    return nullptr;
}

TEST_F(FlowBarDesktopTest, BarGoesToTheMonitorUnderThePointer)
{
    SplitScreen monitors;
    TAVLO_REQUIRE(monitors.available(), "xrandr is not installed (x11-xserver-utils)");
    const QRect left(0, 0, 640, 800), right(640, 0, 640, 800);
    std::unique_ptr<Dock> dock;
    ASSERT_TRUE(monitors.split());
    ASSERT_TRUE(waitUntil([&] { return screenAt(left) && screenAt(right); }))
        << "Qt did not report the two RandR monitors as screens";
    bar->start();

    struct Step {
        const char* name;
        QPoint pointer;
        std::function<void()> act;
        QRect available;
        QSize size;
    };
    const Step steps[] = {
        {"recording on the left", {100, 400}, [&] { rig->record(Mode::handsFree); }, left, {190, 44}},
        {"processing after the pointer moved right", {1000, 400}, [&] { rig->process(); }, right, {100, 44}},
        {"right monitor removed: the primary one", {1000, 400}, [&] { ASSERT_TRUE(monitors.removeRight()); }, left, {100, 44}},
        {"right monitor back", {1000, 400}, [&] { ASSERT_TRUE(monitors.addRight()); }, right, {100, 44}},
        {"idle on the right", {1000, 400}, [&] { rig->endProcessing(); }, right, {84, 28}},
        {"a message on the left", {20, 20}, [&] { rig->say(QStringLiteral("Added “Tavlo” to your dictionary")); },
         left, {}},
        {"a dock takes the bottom 30 px", {20, 20}, [&] { dock = std::make_unique<Dock>(server.display, 30); }, {0, 0, 640, 770}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        pointer.moveTo(step.pointer);
        ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == step.pointer; }));
        step.act();
        const QSize size = step.size.isValid() ? step.size : bar->panelSize();
        const QRect frame = frameOn(step.available, size);
        EXPECT_TRUE(panelAt(frame)) << "the bar is at " << server.geometry(panelWindow()).x() << ","
                                    << server.geometry(panelWindow()).y();
        // The bottom centre of the monitor, 6 px up.
        EXPECT_EQ(frame.center().x(), step.available.center().x());
        EXPECT_EQ(frame.bottom() + 1, step.available.bottom() + 1 - 6);
    }
}

}  // namespace

namespace {

// Another client announcing itself as the compositing manager, until it is destroyed.
class PretendCompositor {
public:
    explicit PretendCompositor(Display* display) : m_display(display)
    {
        m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False), m_window, CurrentTime);
        XSync(display, False);
    }
    ~PretendCompositor()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    Window m_window;
};

TEST_F(FlowBarDesktopTest, WithoutACompositorOnlyThePillCoversTheScreen)
{
    ASSERT_FALSE(compositor.isRunning()) << "Xvfb runs no compositing manager";
    const QColor paper(0xd8, 0xdd, 0xe6);
    QWidget backdrop(nullptr, Qt::FramelessWindowHint);
    QPalette palette;
    palette.setColor(QPalette::Window, paper);
    backdrop.setPalette(palette);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, 500, 0, 0));
    backdrop.show();
    ASSERT_TRUE(waitUntil([&] { return server.isMapped(backdrop.winId()); }));
    bar->start();

    // What is on screen at `point` once `drawn` holds for it (or after two seconds, when it never
    // does): the server draws some time after the bar changed.
    auto colourAt = [](QPoint point, const std::function<bool(const QColor&)>& drawn) {
        QColor colour;
        waitUntil([&] {
            colour = QGuiApplication::primaryScreen()->grabWindow(0, point.x(), point.y(), 1, 1).toImage().pixelColor(0, 0);
            return drawn(colour);
        }, 2000);
        return colour;
    };
    const auto isPaper = [&](const QColor& colour) { return colour == paper; };
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    auto expectCutToPill = [&](const char* step, QSize size, QPoint insidePill) {
        SCOPED_TRACE(step);
        const QRect frame = frameOn(available, size);
        ASSERT_TRUE(panelAt(frame));
        // The pill first: once it is drawn, the corners show whatever the bar left there.
        EXPECT_LT(colourAt(frame.topLeft() + insidePill, [](const QColor& c) { return c.lightness() < 60; }).lightness(), 60);
        EXPECT_EQ(colourAt(frame.topLeft(), isPaper), paper);
        EXPECT_EQ(colourAt(frame.bottomRight(), isPaper), paper);
    };
    const QSize idle(84, 28);
    expectCutToPill("idle handle", idle, FlowBarLayout::idleHandleRect(QSizeF(idle), 0).center().toPoint());
    rig->record(Mode::hold);
    settle();
    // Inside the capsule, left of the waveform.
    expectCutToPill("recording", {170, 44}, QPoint(30, 44 - 4 - 17));

    // Once a compositing manager runs, the whole panel is there (and the server, which does not
    // composite, shows its transparent corners black).
    PretendCompositor pretend(server.display);
    ASSERT_TRUE(compositor.isRunning());
    rig->controller->finishRecording();
    settle();
    const QRect frame = frameOn(available, {100, 44});
    ASSERT_TRUE(panelAt(frame));
    EXPECT_NE(colourAt(frame.topLeft(), [&](const QColor& c) { return !isPaper(c); }), paper);
}

}  // namespace
