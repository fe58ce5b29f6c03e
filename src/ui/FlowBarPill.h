#pragma once

#include <QImage>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// The look the message, processing and recording pills share: a capsule of black at 85 %,
// edged inside with a 0.5 px line of white at 18 %, over a soft shadow (black at 25 %, blur
// radius 6, 2 px down). The widget reaches kShadowMargin beyond the capsule on every side so that
// the shadow is part of it and comes and goes with it; the pill's items go in row(), centred
// vertically, 8 px apart, with the pill's horizontal padding inside the capsule. A pill may put a
// line above its row (column()); it then grows taller, and its ends round at most as much as a
// 34 px capsule's.
//
// Main thread only.
class FlowBarPill : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShadowMargin = 8;

    FlowBarPill(int capsuleHeight, int horizontalPadding, QWidget* parent = nullptr);

    QHBoxLayout* row() const { return m_row; }
    // Holds the row, last; what goes above it is inserted before.
    QVBoxLayout* column() const { return m_column; }
    void setHorizontalPadding(int padding);
    int capsuleHeight() const { return m_capsuleHeight; }
    void setCapsuleHeight(int height);
    // The capsule inside the widget, and the radius of its ends.
    QRect capsuleRect() const;
    qreal cornerRadius() const;
    static constexpr qreal kMaxCornerRadius = 17;
    // Sizes the widget to its items and puts it bottom-centre in `area`, 4 px above its bottom.
    void placeIn(const QRect& area);

signals:
    // The pill has been placed (again): its capsule may have moved or changed size.
    void placed();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& shadow(QSize capsule);

    int m_capsuleHeight;
    int m_padding = 0;
    QVBoxLayout* m_column;
    QHBoxLayout* m_row;
    QImage m_shadow;
    QSize m_shadowFor;
};
