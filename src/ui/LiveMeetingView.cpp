#include "ui/LiveMeetingView.h"

#include "meetings/MeetingRecorder.h"
#include "ui/SegmentRow.h"
#include "ui/Typography.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

LiveMeetingView::LiveMeetingView(MeetingRecorder& recorder, QWidget* parent) : QWidget(parent), m_recorder(recorder)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    m_title = new QLabel(this);
    m_title->setFont(Typography::title());
    m_title->setWordWrap(true);
    m_caption = new QLabel(this);
    m_caption->setFont(Typography::caption());
    m_caption->setWordWrap(true);
    Typography::makeSecondary(m_caption);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAccessibleName(QStringLiteral("Live transcript"));
    m_rows = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(10);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rows);
    column->addWidget(m_title);
    column->addWidget(m_caption);
    column->addWidget(m_scroll, 1);
    setAccessibleName(QStringLiteral("Recording in progress"));
    refresh();
}

void LiveMeetingView::refresh()
{
    const std::optional<Meeting>& meeting = m_recorder.meeting();
    if (!meeting)
        return;
    m_title->setText(meeting->title);
    m_title->setAccessibleName(meeting->title);
    m_caption->setText(m_recorder.source() == MeetingRecorder::Source::computerAudio
                           ? QStringLiteral("Recording what your computer plays — your microphone is off. Text appears "
                                            "about every 25 seconds.")
                           : QStringLiteral("Let everyone know you're taking notes. Text appears about every 25 seconds."));
    m_caption->setAccessibleName(m_caption->text());

    const QList<Meeting::Segment> segments = meeting->segments();
    if (meeting->id == m_meetingID && segments.size() == m_shown)
        return;
    m_meetingID = meeting->id;
    m_shown = int(segments.size());
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (const Meeting::Segment& segment : segments)
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, new SegmentRow(segment, m_rows));
    if (!segments.isEmpty()) {
        // After the new rows are laid out: the newest line at the bottom of the view.
        QTimer::singleShot(0, m_scroll, [scroll = m_scroll] {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        });
    }
}
