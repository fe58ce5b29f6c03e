#include "ui/SegmentRow.h"

#include "ui/Typography.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>

SegmentRow::SegmentRow(const Meeting::Segment& segment, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* time = new QLabel(Meeting::timestamp(segment.start), this);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(Typography::caption().pointSizeF());
    time->setFont(digits);
    time->setFixedWidth(52);
    Typography::makeSecondary(time);

    auto* speaker = new QLabel(segment.speaker, this);
    QFont bold = Typography::caption();
    bold.setBold(true);
    speaker->setFont(bold);
    speaker->setFixedWidth(50);
    const QColor colour = segment.speaker == u"Me" ? palette().color(QPalette::Highlight) : QColor(0x8e, 0x44, 0xad);
    QPalette tinted = speaker->palette();
    tinted.setColor(QPalette::WindowText, colour);
    speaker->setPalette(tinted);

    auto* text = new QLabel(segment.text, this);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    for (QLabel* label : {time, speaker, text}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(label, label == text ? 1 : 0, Qt::AlignTop);
    }
    time->setAccessibleName(QStringLiteral("Time"));
    speaker->setAccessibleName(QStringLiteral("Speaker"));
    text->setAccessibleName(segment.text);
    setAccessibleName(Meeting::timestamp(segment.start) + u' ' + segment.speaker + QStringLiteral(": ") + segment.text);
}
