#include "DesktopTestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVBoxLayout>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

bool hasXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool hasSessionBus()
{
    if (!QDBusConnection::sessionBus().isConnected())
        return false;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool hasSoundServer()
{
    return !qEnvironmentVariableIsEmpty("TAVLO_TEST_PULSE");
}

TestWindow::TestWindow(const QString& title) : m_window(std::make_unique<QWidget>())
{
    m_window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(m_window.get());
    m_field = new QLineEdit(m_window.get());
    layout->addWidget(m_field);
    m_window->resize(400, 80);
    m_window->show();
    m_window->activateWindow();
    m_field->setFocus();
    m_ready = waitUntil([this] { return m_window->isActiveWindow() && QApplication::focusWidget() == m_field; });
}

TestWindow::~TestWindow() = default;

UserKeyboard::UserKeyboard()
{
    m_display = XOpenDisplay(nullptr);
}

UserKeyboard::~UserKeyboard()
{
    if (m_display)
        XCloseDisplay(m_display);
}

void UserKeyboard::press(unsigned xKeyCode)
{
    XTestFakeKeyEvent(m_display, xKeyCode, True, CurrentTime);
    XSync(m_display, False);
}

void UserKeyboard::release(unsigned xKeyCode)
{
    XTestFakeKeyEvent(m_display, xKeyCode, False, CurrentTime);
    XSync(m_display, False);
}

void UserKeyboard::tap(unsigned xKeyCode)
{
    press(xKeyCode);
    release(xKeyCode);
}

bool serverHoldsKey(unsigned xKeyCode)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    char map[32] = {};
    XQueryKeymap(display, map);
    XCloseDisplay(display);
    return map[xKeyCode / 8] & (1 << (xKeyCode % 8));
}

bool setWindowClass(QWidget& window, const char* instance, const char* className)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    QByteArray name(instance), kind(className);
    XClassHint hint;
    hint.res_name = name.data();
    hint.res_class = kind.data();
    XSetClassHint(display, Window(window.winId()), &hint);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}
