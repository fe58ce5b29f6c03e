#pragma once

#include <QWidget>

class MeetingRecorder;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The transcript of the meeting being recorded, growing as chunks are recognised: its title, a
// line saying what is recorded and that text comes about every 25 seconds, and the segments,
// scrolled to the newest whenever one arrives. Main thread only; the recorder must outlive it.
class LiveMeetingView final : public QWidget {
    Q_OBJECT
public:
    explicit LiveMeetingView(MeetingRecorder& recorder, QWidget* parent = nullptr);

    // Shows the recorder's meeting as it is now.
    void refresh();

private:
    MeetingRecorder& m_recorder;
    QLabel* m_title = nullptr;
    QLabel* m_caption = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QString m_meetingID;
    int m_shown = -1;
};
