#include "ui/TrayIcon.h"

#include "dictation/DictationController.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), m_menu(std::make_unique<QMenu>()), m_tray(std::make_unique<QSystemTrayIcon>())
{
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Tavlo"));
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    m_tray->setContextMenu(m_menu.get());
    update();
    m_tray->show();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setController(DictationController* controller)
{
    disconnect(m_stateConnection);
    m_controller = controller;
    if (controller)
        m_stateConnection = connect(controller, &DictationController::stateChanged, this, &TrayIcon::update);
    update();
}

QString TrayIcon::toolTip() const
{
    switch (m_symbol) {
    case Symbol::recording: return QStringLiteral("Tavlo: recording");
    case Symbol::processing: return QStringLiteral("Tavlo: processing");
    case Symbol::idle: break;
    }
    return QStringLiteral("Tavlo");
}

void TrayIcon::update()
{
    Symbol symbol = Symbol::idle;
    if (m_controller) {
        switch (m_controller->state().kind) {
        case DictationController::State::Kind::recording: symbol = Symbol::recording; break;
        case DictationController::State::Kind::processing: symbol = Symbol::processing; break;
        case DictationController::State::Kind::idle: break;
        }
    }
    m_symbol = symbol;
    m_tray->setIcon(iconFor(symbol));
    m_tray->setToolTip(toolTip());
}

QIcon TrayIcon::iconFor(Symbol symbol)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const double unit = size / 16.0;
        // A microphone: capsule, stand and foot.
        const QColor ink = symbol == Symbol::recording ? QColor(0xE0, 0x3A, 0x3A)
            : symbol == Symbol::processing            ? QColor(0xE8, 0xA3, 0x17)
                                                      : QColor(0x70, 0x70, 0x78);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(5.5 * unit, 1 * unit, 5 * unit, 9 * unit), 2.5 * unit, 2.5 * unit);
        QPen pen(ink, 1.4 * unit);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(QRectF(3.5 * unit, 4 * unit, 9 * unit, 8.5 * unit), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(8 * unit, 12.5 * unit), QPointF(8 * unit, 14.5 * unit));
        painter.drawLine(QPointF(5.5 * unit, 14.5 * unit), QPointF(10.5 * unit, 14.5 * unit));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
