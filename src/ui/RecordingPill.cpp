#include "ui/RecordingPill.h"

#include "ui/FlowBarLayout.h"
#include "ui/FlowBarSymbols.h"
#include "ui/LanguageBadge.h"
#include "ui/LiveWordsLine.h"
#include "ui/RoundButton.h"
#include "ui/Waveform.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>

namespace {

// The Command Mode symbol, 14 × 14.
class WandIcon final : public QWidget {
public:
    explicit WandIcon(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QStringLiteral("Command Mode"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        FlowBarSymbols::drawWand(painter, QRectF(rect()), Qt::white);
    }
};

}  // namespace

RecordingPill::RecordingPill(DictationController& dictation, AppSettings& settings, QWidget* parent)
    : FlowBarPill(34, 14, parent)
    , m_cancel(new RoundButton(FlowBarSymbols::drawCross, QStringLiteral("Cancel"), QStringLiteral("Cancel (Esc)"),
                               QColor(255, 255, 255, int(0.25 * 255 + 0.5)), this))
    , m_wand(new WandIcon(this))
    , m_waveform(new Waveform(this))
    , m_badge(new LanguageBadge(settings, this))
    , m_finish(new RoundButton(FlowBarSymbols::drawStop, QStringLiteral("Finish"), QStringLiteral("Finish"),
                               QColor(255, 59, 48), this))
    , m_live(new LiveWordsLine(this))
{
    column()->insertWidget(0, m_live);
    m_live->hide();
    // Under a line of live words wider than the row, the row's items stay together in the middle.
    row()->addStretch(1);
    for (QWidget* item : {static_cast<QWidget*>(m_cancel), m_wand, static_cast<QWidget*>(m_waveform),
                          static_cast<QWidget*>(m_badge), static_cast<QWidget*>(m_finish)})
        row()->addWidget(item, 0, Qt::AlignVCenter);
    row()->addStretch(1);
    connect(m_cancel, &QAbstractButton::clicked, &dictation, [&dictation] { dictation.cancel(false); });
    connect(m_finish, &QAbstractButton::clicked, &dictation, [&dictation] { dictation.finishRecording(); });
    setMode(Mode::hold);
}

void RecordingPill::setLiveText(const std::optional<LiveText>& text)
{
    m_live->setText(text.value_or(LiveText{}));
    m_live->setVisible(text.has_value());
    setCapsuleHeight(text ? 34 + FlowBarLayout::kLiveLineHeight : 34);
}

QColor RecordingPill::commandTint()
{
    return QColor::fromRgbF(0.8f, 0.6f, 1.0f);
}

void RecordingPill::setMode(Mode mode)
{
    m_mode = mode;
    const bool handsFree = mode == Mode::handsFree;
    const bool command = mode == Mode::command;
    m_cancel->setVisible(handsFree);
    m_finish->setVisible(handsFree);
    m_wand->setVisible(command);
    m_badge->setVisible(!handsFree);
    m_waveform->setTint(command ? commandTint() : QColor(Qt::white));
    m_waveform->setFixedWidth(command ? 60 : 76);
    setHorizontalPadding(handsFree ? 6 : 14);
    setAccessibleName(handsFree ? QStringLiteral("Recording (hands-free)")
                      : command ? QStringLiteral("Recording (Command Mode)")
                                : QStringLiteral("Recording"));
}
