#pragma once

#include "ui/FlowBarLayout.h"

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class AppSettings;
class DictationController;
class FlowBarView;
class QScreen;
class QWidget;

// The flow bar: the small floating pill at the bottom centre of the screen under the pointer
// that shows what dictation is doing (FlowBarView). This controller owns its panel and keeps the
// panel's visibility, size, place and click-through in step with the dictation controller's state
// and message, the "show flow bar" setting and the screens.
//
// The panel is a frameless, override-redirect tool window: the window manager neither focuses
// nor moves it and it is on every workspace; it never takes the keyboard focus and showing it or
// clicking it never activates the application, so dictation into the frontmost window is not
// disturbed. Clicks pass through it to the window beneath while processing and while a message
// shows (FlowBarLayout::passesInput).
//
// The panel is placed again on every change of state, message or setting, whenever the live
// words need another size and whenever a screen comes, goes or changes its (available) geometry;
// between those it stays where it is.
//
// Main thread only. `dictation` and `settings` must outlive the controller.
class FlowBarController final : public QObject {
    Q_OBJECT
public:
    FlowBarController(DictationController& dictation, AppSettings& settings, QObject* parent = nullptr);
    ~FlowBarController() override;

    // Tells whether windows can be translucent now (a compositing manager runs). Where they
    // cannot, the panel is cut to the shape of its pill, which would otherwise sit on a black
    // box. Without a probe, windows are taken to be translucent. Asked on every update.
    void setTranslucencyProbe(std::function<bool()> translucent) { m_translucent = std::move(translucent); }

    // Creates the panel, starts following the dictation, the setting and the screens, and brings
    // the panel in line once. Call once, at start-up, after the hotkeys are started.
    void start();

    // The floating window (null before start()), and its content.
    QWidget* panel() const { return m_panel.get(); }
    FlowBarView* view() const { return m_view; }

    // The panel's size for the current state and message.
    QSize panelSize() const;
    // Where the panel goes now: on the screen under the pointer (the primary screen when the
    // pointer is on none); nothing without any screen.
    std::optional<QRect> panelFrame(QSize size) const;

private:
    void update();
    void watchScreen(QScreen* screen);
    void applyShape();

    DictationController& m_dictation;
    AppSettings& m_settings;
    std::unique_ptr<QWidget> m_panel;
    FlowBarView* m_view = nullptr;
    bool m_showFlowBar = true;
    std::function<bool()> m_translucent;
    bool m_cutToShape = false;
};
