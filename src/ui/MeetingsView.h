#pragma once

#include <QWidget>

class LiveMeetingView;
class MeetingDetailView;
class MeetingsModel;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

// The Meetings page, bound to a MeetingsModel: on the left the record panel (start a meeting or
// the computer's audio alone; the time and Stop while recording; progress while the transcript is
// finished and the notes written; the recorder's last error), the list of meetings (Delete or the
// context menu deletes one), the call-detection switch and the privacy note; on the right the
// live transcript while recording, else the selected meeting, else the empty state.
// Main thread only.
class MeetingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 260;

    explicit MeetingsView(MeetingsModel& model, QWidget* parent = nullptr);

    QPushButton* recordButton() const { return m_record; }
    QPushButton* computerAudioButton() const { return m_computerAudio; }
    QPushButton* stopButton() const { return m_stop; }
    QListWidget* list() const { return m_list; }
    QCheckBox* detectSwitch() const { return m_detect; }
    QLabel* errorLabel() const { return m_error; }
    MeetingDetailView* detailView() const { return m_detail; }
    LiveMeetingView* liveView() const { return m_live; }
    QStackedWidget* detailArea() const { return m_area; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeRecordPanel();
    void refreshPanel();
    void refreshList();
    void refreshDetail();
    void followSelection();
    void showMenu(const QPoint& position);

    MeetingsModel& m_model;
    QStackedWidget* m_panel = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_computerAudio = nullptr;
    QLabel* m_recordingTime = nullptr;
    QLabel* m_micOff = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_busy = nullptr;
    QLabel* m_error = nullptr;
    QListWidget* m_list = nullptr;
    QCheckBox* m_detect = nullptr;
    QStackedWidget* m_area = nullptr;
    LiveMeetingView* m_live = nullptr;
    MeetingDetailView* m_detail = nullptr;
    QWidget* m_empty = nullptr;
    bool m_updating = false;
};
