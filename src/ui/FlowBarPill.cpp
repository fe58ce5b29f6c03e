#include "ui/FlowBarPill.h"

#include "ui/FlowBarLayout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <vector>

namespace {

constexpr double kShadowOpacity = 0.25;
constexpr int kShadowRadius = 6;
constexpr int kShadowOffset = 2;

// Three box blurs in a row come close to a Gaussian; done on the alpha channel only.
void blurAlpha(QImage& image, int radius)
{
    const int w = image.width(), h = image.height();
    std::vector<int> line(std::size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto at = [&](int i) -> uchar& {
                return horizontal ? image.scanLine(o)[i] : image.scanLine(i)[o];
            };
            for (int i = 0; i < inner; ++i)
                line[std::size_t(i)] = at(i);
            int sum = 0;
            const int span = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < inner) ? line[std::size_t(i)] : 0;
            for (int i = 0; i < inner; ++i) {
                at(i) = uchar(sum / span);
                const int add = i + radius + 1, drop = i - radius;
                sum += (add < inner ? line[std::size_t(add)] : 0) - (drop >= 0 ? line[std::size_t(drop)] : 0);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

}  // namespace

FlowBarPill::FlowBarPill(int capsuleHeight, int horizontalPadding, QWidget* parent)
    : QWidget(parent), m_capsuleHeight(capsuleHeight), m_column(new QVBoxLayout(this)), m_row(new QHBoxLayout)
{
    const int m = kShadowMargin;
    m_column->setContentsMargins(m, m, m, m);
    m_column->setSpacing(0);
    m_column->addLayout(m_row, 1);
    m_row->setSpacing(8);
    setHorizontalPadding(horizontalPadding);
    setFixedHeight(capsuleHeight + 2 * kShadowMargin);
}

void FlowBarPill::setHorizontalPadding(int padding)
{
    m_padding = padding;
    // The row's items are centred in the height the column leaves it.
    m_row->setContentsMargins(padding, 0, padding, 0);
    for (int i = 0; i < m_row->count(); ++i)
        m_row->itemAt(i)->setAlignment(Qt::AlignVCenter);
}

void FlowBarPill::setCapsuleHeight(int height)
{
    if (height == m_capsuleHeight)
        return;
    m_capsuleHeight = height;
    setFixedHeight(height + 2 * kShadowMargin);
    if (parentWidget())
        placeIn(parentWidget()->rect());
}

QRect FlowBarPill::capsuleRect() const
{
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

qreal FlowBarPill::cornerRadius() const
{
    return std::min<qreal>(capsuleRect().height() / 2.0, kMaxCornerRadius);
}

void FlowBarPill::placeIn(const QRect& area)
{
    m_row->activate();
    const QSize size(std::max(sizeHint().width(), m_capsuleHeight + 2 * kShadowMargin),
                     m_capsuleHeight + 2 * kShadowMargin);
    const int capsuleBottom = area.y() + area.height() - FlowBarLayout::kPillBottomPadding;
    setGeometry(area.x() + (area.width() - size.width()) / 2, capsuleBottom + kShadowMargin - size.height(),
                size.width(), size.height());
    emit placed();
}

bool FlowBarPill::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // An item changed size (the language badge's text): the pill follows, still centred.
    if (event->type() == QEvent::LayoutRequest && parentWidget())
        placeIn(parentWidget()->rect());
    return handled;
}

const QImage& FlowBarPill::shadow(QSize capsule)
{
    if (m_shadowFor == capsule)
        return m_shadow;
    const int pad = 2 * kShadowRadius;
    QImage image(capsule + QSize(2 * pad, 2 * pad), QImage::Format_Alpha8);
    image.fill(0);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(kShadowOpacity * 255 + 0.5)));
        const QRectF body(pad, pad, capsule.width(), capsule.height());
        const qreal radius = std::min<qreal>(body.height() / 2, kMaxCornerRadius);
        painter.drawRoundedRect(body, radius, radius);
    }
    blurAlpha(image, kShadowRadius / 2);
    m_shadow = image;
    m_shadowFor = capsule;
    return m_shadow;
}

void FlowBarPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = capsuleRect();
    const int pad = 2 * kShadowRadius;
    painter.drawImage(QPointF(capsule.x() - pad, capsule.y() - pad + kShadowOffset), shadow(capsuleRect().size()));

    const double radius = cornerRadius();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.85 * 255 + 0.5)));
    painter.drawRoundedRect(capsule, radius, radius);
    // The edge lies inside the capsule: a 0.5 px line centred 0.25 px in.
    const QRectF edge = capsule.adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(QColor(255, 255, 255, int(0.18 * 255 + 0.5)), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(edge, radius - 0.25, radius - 0.25);
}
