#pragma once

#include <QIcon>
#include <QObject>

#include <memory>

class DictationController;
class QMenu;
class QSystemTrayIcon;

// The status icon in the desktop's tray: its symbol follows the dictation (idle, recording,
// processing), and its menu ends with "Quit Tavlo". Where the desktop has no tray the icon is
// simply not shown; the application runs on. Main thread only.
class TrayIcon final : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Follows `controller`'s state from now on (null: idle).
    void setController(DictationController* controller);

    enum class Symbol { idle, recording, processing };
    Symbol symbol() const { return m_symbol; }
    QString toolTip() const;
    QMenu* menu() const { return m_menu.get(); }

    // The drawn symbol, so that no image file has to be found at run time.
    static QIcon iconFor(Symbol symbol);

signals:
    void quitRequested();

private:
    void update();

    DictationController* m_controller = nullptr;
    QMetaObject::Connection m_stateConnection;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    Symbol m_symbol = Symbol::idle;
};
