#include "ui/LiveWordsLine.h"

#include "ui/FlowBarLayout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The line as a status bar with a read-only text interface over its words.
class LiveWordsAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LiveWordsAccessible(LiveWordsLine* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return words();
        return QAccessibleWidget::text(kind);
    }

    // QAccessibleTextInterface: the words, no selection, the caret after the last word.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = words();
        startOffset = std::clamp(startOffset, 0, int(all.size()));
        endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
        return all.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(words().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    QString words() const { return static_cast<LiveWordsLine*>(widget())->text().joined(); }
};

QAccessibleInterface* liveWordsFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("LiveWordsLine") && object && object->isWidgetType())
        return new LiveWordsAccessible(static_cast<LiveWordsLine*>(object));
    return nullptr;
}

}  // namespace

LiveWordsLine::LiveWordsLine(QWidget* parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(liveWordsFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(FlowBarLayout::kLiveLineHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleDescription(QStringLiteral("The words heard so far"));
}

void LiveWordsLine::setText(const LiveText& text)
{
    if (text == m_text)
        return;
    const QString before = m_text.joined();
    m_text = text;
    updateGeometry();
    update();
    // Only the faint part moving into the settled one reads the same: nothing to announce.
    const std::optional<TextChange> change = textChange(before, m_text.joined());
    if (!change)
        return;
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleTextUpdateEvent changed(this, change->position, change->removed, change->inserted);
    QAccessible::updateAccessibility(&changed);
}

std::optional<LiveWordsLine::TextChange> LiveWordsLine::textChange(const QString& before, const QString& after)
{
    if (before == after)
        return std::nullopt;
    qsizetype same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    return TextChange{int(same), before.mid(same), after.mid(same)};
}

QSize LiveWordsLine::sizeHint() const
{
    const qreal words = std::min<qreal>(FlowBarLayout::liveWidth(m_text), FlowBarLayout::kLiveRoom);
    return {int(std::ceil(words)) + 2 * FlowBarLayout::kLivePadding, FlowBarLayout::kLiveLineHeight};
}

void LiveWordsLine::paintEvent(QPaintEvent*)
{
    const QRect area = rect().adjusted(FlowBarLayout::kLivePadding, 0, -FlowBarLayout::kLivePadding, 0);
    if (area.width() <= 0 || m_text.isEmpty())
        return;
    const FlowBarLayout::LiveLine line = FlowBarLayout::liveLine(m_text, area.width());
    const qreal ratio = devicePixelRatioF();
    QImage words((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    words.setDevicePixelRatio(ratio);
    words.fill(Qt::transparent);
    {
        QPainter painter(&words);
        painter.setFont(FlowBarLayout::liveFont());
        const QFontMetricsF metrics(painter.font());
        // The text sits a little below the middle, away from the capsule's rounded top.
        const qreal baseline = (area.height() + metrics.ascent() - metrics.descent()) / 2 + 2;
        QColor faint(Qt::white);
        faint.setAlphaF(kTentativeOpacity);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(line.start, baseline), m_text.settled);
        painter.setPen(faint);
        painter.drawText(QPointF(line.start + line.tentativeStart, baseline), m_text.tentative);
        if (line.scrolled()) {
            QLinearGradient fade(0, 0, kFadeWidth, 0);
            fade.setColorAt(0, Qt::transparent);
            fade.setColorAt(1, Qt::black);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.fillRect(QRectF(0, 0, kFadeWidth, area.height()), fade);
        }
    }
    QPainter(this).drawImage(area.topLeft(), words);
}
