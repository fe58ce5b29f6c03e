#include "ui/FlowBarController.h"

#include "app/AppSettings.h"
#include "dictation/DictationController.h"
#include "ui/FlowBarView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

FlowBarController::FlowBarController(DictationController& dictation, AppSettings& settings, QObject* parent)
    : QObject(parent), m_dictation(dictation), m_settings(settings)
{
}

FlowBarController::~FlowBarController() = default;

void FlowBarController::start()
{
    if (m_panel)
        return;
    m_panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                     | Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint
                                                     | Qt::NoDropShadowWindowHint);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    // Tooltips of a window that is never active.
    m_panel->setAttribute(Qt::WA_AlwaysShowToolTips);
    m_panel->setFocusPolicy(Qt::NoFocus);
    m_panel->setWindowTitle(QStringLiteral("Tavlo flow bar"));
    m_panel->setAccessibleName(QStringLiteral("Tavlo flow bar"));
    m_panel->resize(84, 28);
    auto* layout = new QVBoxLayout(m_panel.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new FlowBarView(m_dictation, m_settings, m_panel.get());
    layout->addWidget(m_view);
    connect(m_view, &FlowBarView::shapeChanged, this, &FlowBarController::applyShape);
    // The native window exists from now on, so that its input flag can be set before it shows.
    m_panel->winId();

    m_showFlowBar = m_settings.showFlowBar();
    connect(&m_dictation, &DictationController::stateChanged, this, &FlowBarController::update);
    connect(&m_dictation, &DictationController::messageChanged, this, &FlowBarController::update);
    // The live words' line widens the panel as they come, up to the widest bar.
    connect(&m_dictation, &DictationController::liveTextChanged, this, [this] {
        if (m_panel->size() != panelSize())
            update();
    });
    connect(&m_settings, &AppSettings::changed, this, [this] {
        if (m_settings.showFlowBar() == m_showFlowBar && m_panel->size() == panelSize())
            return;
        m_showFlowBar = m_settings.showFlowBar();
        update();
    });
    auto* app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        update();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &FlowBarController::update);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &FlowBarController::update);
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    update();
}

void FlowBarController::watchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, &FlowBarController::update);
    connect(screen, &QScreen::availableGeometryChanged, this, &FlowBarController::update);
}

QSize FlowBarController::panelSize() const
{
    const std::optional<QString> message = m_dictation.message();
    const LiveText live = m_dictation.liveText();
    const bool showsLive = FlowBarLayout::showsLiveWords(m_dictation.state(), live, m_settings.showLiveWords());
    return FlowBarLayout::panelSize(m_dictation.state(), message.has_value(),
                                    message ? FlowBarLayout::messageWidth(*message) : 0,
                                    showsLive ? std::optional<qreal>(FlowBarLayout::liveWidth(live)) : std::nullopt);
}

std::optional<QRect> FlowBarController::panelFrame(QSize size) const
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<FlowBarLayout::ScreenArea> areas;
    std::optional<int> primary;
    for (QScreen* screen : screens) {
        if (screen == QGuiApplication::primaryScreen())
            primary = int(areas.size());
        areas.append({screen->geometry(), screen->availableGeometry()});
    }
    const std::optional<int> chosen = FlowBarLayout::screenFor(areas, QCursor::pos(), primary);
    if (!chosen)
        return std::nullopt;
    return FlowBarLayout::frame(size, areas[*chosen].available);
}

void FlowBarController::update()
{
    if (!m_panel)
        return;
    const bool hasMessage = m_dictation.message().has_value();
    const DictationController::State state = m_dictation.state();
    if (!FlowBarLayout::isShown(state, hasMessage, m_settings.showFlowBar())) {
        m_panel->hide();
        return;
    }
    const QSize size = panelSize();
    // Without any screen the panel stays as it was.
    if (const std::optional<QRect> frame = panelFrame(size))
        m_panel->setGeometry(*frame);
    // Set on the native window: QWidget::setWindowFlag would hide the panel and make a new one.
    if (QWindow* window = m_panel->windowHandle())
        window->setFlag(Qt::WindowTransparentForInput, FlowBarLayout::passesInput(state, hasMessage));
    m_cutToShape = m_translucent && !m_translucent();
    applyShape();
    m_panel->show();
    m_panel->raise();
}

void FlowBarController::applyShape()
{
    if (!m_panel)
        return;
    if (m_cutToShape)
        m_panel->setMask(m_view->shape());
    else if (!m_panel->mask().isEmpty())
        m_panel->clearMask();
}
