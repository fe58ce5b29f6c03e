/*
 * Draws the call-detected offer as a frameless tool window that stays on top and never activates
 * or takes focus. show() stores the two callbacks, sets the title, places the window at the
 * primary screen's top right and raises it; close() drops the callbacks and hides. Each button
 * click goes through choose(), which takes its callback out, closes the window and only then runs
 * it.
 */
#include "ui/MeetingPromptWindow.h"

#include "ui/AppIcon.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

MeetingPromptWindow::MeetingPromptWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    // The call has the keyboard; the offer must not take it away.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // No focus for the window, and none for its buttons below, so a mouse click on the prompt
    // leaves the keyboard with the call.
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Tavlo"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);

    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon::icon().pixmap(40, 40));
    icon->setFixedSize(40, 40);
    icon->setAccessibleName(QStringLiteral("Tavlo"));

    m_title = new QLabel(this);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_question = new QLabel(QStringLiteral("Take notes with Tavlo?"), this);
    m_question->setAccessibleName(m_question->text());

    m_record = new QPushButton(QStringLiteral("Record notes"), this);
    m_record->setAccessibleName(QStringLiteral("Record notes"));
    m_record->setDefault(true);
    m_dismiss = new QPushButton(QStringLiteral("Not now"), this);
    m_dismiss->setAccessibleName(QStringLiteral("Not now"));
    for (QPushButton* button : {m_record, m_dismiss})
        button->setFocusPolicy(Qt::NoFocus);
    // The member is passed by reference so that choose() can move the callback out of it.
    connect(m_record, &QPushButton::clicked, this, [this] { choose(m_onRecord); });
    connect(m_dismiss, &QPushButton::clicked, this, [this] { choose(m_onDismiss); });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_record);
    buttons->addWidget(m_dismiss);
    buttons->addStretch();
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_title);
    column->addWidget(m_question);
    column->addStretch();
    column->addLayout(buttons);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(column, 1);
}

MeetingPromptWindow::~MeetingPromptWindow() = default;

QString MeetingPromptWindow::title() const
{
    return m_title->text();
}

void MeetingPromptWindow::show(const QString& appName, std::function<void()> record, std::function<void()> dismiss)
{
    m_onRecord = std::move(record);
    m_onDismiss = std::move(dismiss);
    // For appName "X" the title reads "X call detected"; the window's accessible name follows it.
    m_title->setText(appName + QStringLiteral(" call detected"));
    m_title->setAccessibleName(m_title->text());
    setAccessibleName(m_title->text());
    place();
    QWidget::show();
    raise();
}

void MeetingPromptWindow::close()
{
    // Dropping the callbacks releases whatever they captured as soon as the prompt goes away.
    m_onRecord = nullptr;
    m_onDismiss = nullptr;
    hide();
}

void MeetingPromptWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // A frameless window needs an edge of its own to stand apart from what lies behind it.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    // adjusted(0, 0, -1, -1) keeps the right and bottom lines inside the window: for 330 × 92 the
    // outline runs from (0, 0) to (329, 91).
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MeetingPromptWindow::place()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen the window keeps its current position.
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // QRect::right() is left + width − 1, hence the +1. For an area at x 0 and 1920 wide: right()
    // is 1919, so x = 1920 − 16 − 330 = 1574, ending 16 px before the edge, and y is top + 16.
    move(area.right() + 1 - kMargin - kWidth, area.top() + kMargin);
}

void MeetingPromptWindow::choose(std::function<void()>& action)
{
    // The prompt is closed first: the action may show the next one or start a recording.
    std::function<void()> chosen = std::move(action);
    // close() empties both members, so the chosen callback must already sit in the local; a show()
    // called from it then installs callbacks that stay.
    close();
    if (chosen)
        chosen();
}
