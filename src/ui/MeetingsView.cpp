/*
 * Lays out the Meetings page. A fixed-width left column holds the record panel, the meeting list
 * and a footer with the detection checkbox and privacy note. On the right, a stacked area shows
 * the live recording, one meeting's detail or an empty state. The view keeps no selection of its
 * own: list clicks go to the model's select(), and the model's signals drive refreshList(),
 * followSelection(), refreshPanel() and refreshDetail(). m_updating is raised while the view
 * changes the list itself, so the resulting current-item signal is not sent back to the model.
 */
#include "ui/MeetingsView.h"

#include "meetings/MeetingRecorder.h"
#include "ui/EmptyState.h"
#include "ui/LiveMeetingView.h"
#include "ui/MeetingDetailView.h"
#include "ui/MeetingsModel.h"
#include "ui/Typography.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Each list item keeps its meeting's id under this role; the texts shown live in the row widget.
constexpr int kIdRole = Qt::UserRole + 1;

QFrame* divider(Qt::Orientation orientation, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// label is an out parameter: it receives the text label so the caller can change the busy text
// later.
QWidget* busyRow(QLabel*& label, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(row);
    spinner->setRange(0, 0);  // indeterminate
    spinner->setFixedWidth(40);
    spinner->setTextVisible(false);
    spinner->setAccessibleName(QStringLiteral("Working"));
    label = new QLabel(row);
    layout->addWidget(spinner);
    layout->addWidget(label, 1);
    return row;
}

}  // namespace

MeetingsView::MeetingsView(MeetingsModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setAccessibleName(QStringLiteral("Meetings"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* left = new QWidget(this);
    left->setFixedWidth(kColumnWidth);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // makeRecordPanel() creates m_record, m_computerAudio, m_stop and the panel labels, which the
    // connections and refreshPanel() below use.
    column->addWidget(makeRecordPanel());
    column->addWidget(divider(Qt::Horizontal, left));

    m_list = new QListWidget(left);
    m_list->setAccessibleName(QStringLiteral("Meetings"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setFrameShape(QFrame::NoFrame);
    // The filter catches Delete and Backspace on the list; see eventFilter().
    m_list->installEventFilter(this);
    column->addWidget(m_list, 1);

    auto* footer = new QWidget(left);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(10, 10, 10, 10);
    footerColumn->setSpacing(6);
    m_detect = new QCheckBox(QStringLiteral("Offer to take notes when a call starts"), footer);
    m_detect->setFont(Typography::caption());
    m_detect->setAccessibleName(m_detect->text());
    // Set before the toggled connection is made, so the initial state is not written back to
    // settings.
    m_detect->setChecked(m_model.detect());
    auto* privacy = new QLabel(MeetingsModel::privacyNote(), footer);
    privacy->setWordWrap(true);
    privacy->setFont(Typography::caption());
    Typography::makeSecondary(privacy);
    privacy->setAccessibleName(privacy->text());
    footerColumn->addWidget(m_detect);
    footerColumn->addWidget(privacy);
    column->addWidget(footer);

    row->addWidget(left);
    row->addWidget(divider(Qt::Vertical, this));

    m_area = new QStackedWidget(this);
    m_live = new LiveMeetingView(m_model.recorder(), m_area);
    m_detail = new MeetingDetailView(m_model, m_area);
    m_empty = EmptyState::make(
        QStringLiteral("mic"), QStringLiteral("Meeting notes"),
        QStringLiteral("Record Zoom, Meet, Teams, Slack huddles or in-person meetings — or just your computer's audio, "
                       "for a YouTube video, talk or podcast. Tavlo transcribes on this computer and writes a summary."),
        m_area);
    // findChildren searches at any depth, so every label of the empty state wraps and is named by
    // its text.
    for (QLabel* label : m_empty->findChildren<QLabel*>()) {
        label->setWordWrap(true);
        label->setAccessibleName(label->text());
    }
    m_empty->setAccessibleName(QStringLiteral("Meeting notes"));
    // The order of pages does not matter here: refreshDetail() picks them with setCurrentWidget().
    m_area->addWidget(m_live);
    m_area->addWidget(m_detail);
    m_area->addWidget(m_empty);
    row->addWidget(m_area, 1);

    connect(m_record, &QPushButton::clicked, &m_model, &MeetingsModel::recordMeeting);
    connect(m_computerAudio, &QPushButton::clicked, &m_model, &MeetingsModel::recordComputerAudio);
    connect(m_stop, &QPushButton::clicked, &m_model, &MeetingsModel::stop);
    connect(m_detect, &QCheckBox::toggled, &m_model, &MeetingsModel::setDetect);
    // Ignored while the view updates the list itself, and for a null item, which clearing the list
    // produces.
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (!m_updating && item)
            m_model.select(item->data(kIdRole).toString());
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, &MeetingsView::showMenu);
    connect(&m_model, &MeetingsModel::meetingsChanged, this, &MeetingsView::refreshList);
    connect(&m_model, &MeetingsModel::selectionChanged, this, &MeetingsView::followSelection);
    // A recorder change can move the area between live view and detail, so both the panel and the
    // detail refresh.
    connect(&m_model, &MeetingsModel::recorderChanged, this, [this] {
        refreshPanel();
        refreshDetail();
    });

    // refreshList() ends in followSelection() and refreshDetail(), so the right side is set before
    // the page first shows.
    refreshPanel();
    refreshList();
}

QWidget* MeetingsView::makeRecordPanel()
{
    auto* holder = new QWidget(this);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    m_panel = new QStackedWidget(holder);

    auto* idle = new QWidget(m_panel);
    auto* idleColumn = new QVBoxLayout(idle);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(6);
    m_record = new QPushButton(QIcon::fromTheme(QStringLiteral("media-record")), QStringLiteral("Record meeting notes"), idle);
    m_record->setAccessibleName(m_record->text());
    m_record->setMinimumHeight(36);
    QPalette red = m_record->palette();
    // The same red is used for the recording dot below.
    red.setColor(QPalette::Button, QColor(0xd9, 0x35, 0x2c));
    red.setColor(QPalette::ButtonText, Qt::white);
    m_record->setPalette(red);
    m_record->setAutoFillBackground(true);
    m_computerAudio = new QPushButton(QIcon::fromTheme(QStringLiteral("video-display")),
                                      QStringLiteral("Record computer audio only"), idle);
    m_computerAudio->setAccessibleName(m_computerAudio->text());
    m_computerAudio->setToolTip(QStringLiteral(
        "For a YouTube video, talk or podcast: records what your computer plays, with the microphone off."));
    m_computerAudio->setAccessibleDescription(m_computerAudio->toolTip());
    idleColumn->addWidget(m_record);
    idleColumn->addWidget(m_computerAudio);

    auto* recording = new QWidget(m_panel);
    auto* recordingColumn = new QVBoxLayout(recording);
    recordingColumn->setContentsMargins(0, 0, 0, 0);
    recordingColumn->setSpacing(6);
    auto* timeRow = new QHBoxLayout;
    auto* dot = new QLabel(QStringLiteral("●"), recording);
    QPalette dotColour = dot->palette();
    dotColour.setColor(QPalette::WindowText, QColor(0xd9, 0x35, 0x2c));
    dot->setPalette(dotColour);
    dot->setAccessibleName(QStringLiteral("Recording"));
    m_recordingTime = new QLabel(recording);
    // A fixed-width font keeps the timer from shifting as digits change; its size matches the
    // label's default.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(m_recordingTime->font().pointSizeF());
    m_recordingTime->setFont(digits);
    timeRow->addStretch(1);
    timeRow->addWidget(dot);
    timeRow->addWidget(m_recordingTime);
    timeRow->addStretch(1);
    m_micOff = new QLabel(QStringLiteral("Computer audio only · mic off"), recording);
    m_micOff->setFont(Typography::caption());
    m_micOff->setAlignment(Qt::AlignHCenter);
    m_micOff->setAccessibleName(m_micOff->text());
    Typography::makeSecondary(m_micOff);
    // "&&" shows a single "&", since a lone "&" marks a mnemonic; the accessible name takes the
    // plain text.
    m_stop = new QPushButton(QIcon::fromTheme(QStringLiteral("media-playback-stop")), QStringLiteral("Stop && summarise"),
                             recording);
    m_stop->setAccessibleName(QStringLiteral("Stop & summarise"));
    m_stop->setMinimumHeight(36);
    recordingColumn->addLayout(timeRow);
    recordingColumn->addWidget(m_micOff);
    recordingColumn->addWidget(m_stop);

    auto* busy = busyRow(m_busy, m_panel);
    // The order fixes the indexes refreshPanel() uses: 0 idle, 1 recording, 2 busy.
    m_panel->addWidget(idle);
    m_panel->addWidget(recording);
    m_panel->addWidget(busy);
    column->addWidget(m_panel);

    // The error line sits under the stacked panel, so it can show in any recorder state.
    m_error = new QLabel(holder);
    m_error->setWordWrap(true);
    m_error->setFont(Typography::caption());
    m_error->setContentsMargins(0, 4, 0, 0);
    QPalette orange = m_error->palette();
    orange.setColor(QPalette::WindowText, QColor(0xd3, 0x6b, 0x00));
    m_error->setPalette(orange);
    column->addWidget(m_error);
    return holder;
}

void MeetingsView::refreshPanel()
{
    const MeetingRecorder& recorder = m_model.recorder();
    switch (recorder.state()) {
    case MeetingRecorder::State::idle:
        m_panel->setCurrentIndex(0);
        break;
    case MeetingRecorder::State::recording:
        m_panel->setCurrentIndex(1);
        m_recordingTime->setText(m_model.recordingText());
        m_recordingTime->setAccessibleName(m_recordingTime->text());
        // The mic-off line shows only for a computer-audio recording.
        m_micOff->setVisible(recorder.source() == MeetingRecorder::Source::computerAudio);
        break;
    case MeetingRecorder::State::finishing:
    case MeetingRecorder::State::summarising:
        m_panel->setCurrentIndex(2);
        m_busy->setText(recorder.state() == MeetingRecorder::State::finishing ? QStringLiteral("Finishing transcript…")
                                                                              : QStringLiteral("Writing notes…"));
        m_busy->setAccessibleName(m_busy->text());
        break;
    }
    // Only the visible page takes space, so the panel is as tall as what it shows.
    for (int i = 0; i < m_panel->count(); ++i)
        m_panel->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                          i == m_panel->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // Recomputes the panel's size after the size policies change.
    m_panel->adjustSize();
    // No error hides the line and empties its text.
    const std::optional<QString>& error = recorder.lastError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    m_error->setAccessibleName(m_error->text());
}

void MeetingsView::refreshList()
{
    m_updating = true;
    // clear() deletes the items with their row widgets and emits currentItemChanged with null,
    // which the guard ignores.
    m_list->clear();
    for (const Meeting& meeting : m_model.meetings()) {
        auto* rowWidget = new QWidget;
        auto* column = new QVBoxLayout(rowWidget);
        column->setContentsMargins(6, 4, 6, 4);
        column->setSpacing(2);
        auto* title = new QLabel(meeting.title, rowWidget);
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        // The title is capped at two lines plus 2 px: with a line spacing of 16 px, 34 px.
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        auto* caption = new QLabel(MeetingsModel::rowCaption(meeting), rowWidget);
        caption->setFont(Typography::caption());
        Typography::makeSecondary(caption);
        column->addWidget(title);
        column->addWidget(caption);
        auto* item = new QListWidgetItem(m_list);
        // The row's widget draws the texts; the item carries them for a screen reader.
        item->setData(Qt::AccessibleTextRole, meeting.title + QStringLiteral(", ") + caption->text());
        item->setData(kIdRole, meeting.id);
        // Row width follows the column less 20 px; the height comes from the row widget's own size
        // hint.
        item->setSizeHint(QSize(kColumnWidth - 20, rowWidget->sizeHint().height()));
        m_list->setItemWidget(item, rowWidget);
    }
    m_updating = false;
    // The rebuilt list has no current item, so the model's selection is applied again.
    followSelection();
}

void MeetingsView::followSelection()
{
    m_updating = true;
    const std::optional<QString> selection = m_model.selection();
    QListWidgetItem* current = nullptr;
    // With no selection the loop does not run and current stays null; an id missing from the list
    // also leaves it null, clearing the list's current item.
    for (int i = 0; selection && i < m_list->count(); ++i) {
        if (m_list->item(i)->data(kIdRole).toString() == *selection)
            current = m_list->item(i);
    }
    // The currentItemChanged this emits falls inside the guard and is not sent to the model.
    m_list->setCurrentItem(current);
    m_updating = false;
    refreshDetail();
}

void MeetingsView::refreshDetail()
{
    switch (m_model.detail()) {
    case MeetingsModel::Detail::live:
        m_live->refresh();
        m_area->setCurrentWidget(m_live);
        break;
    case MeetingsModel::Detail::meeting:
        // detail() gives meeting only when selectedMeeting() has a value, so the dereference finds
        // one.
        m_detail->display(*m_model.selectedMeeting());
        m_area->setCurrentWidget(m_detail);
        break;
    case MeetingsModel::Detail::empty:
        m_area->setCurrentWidget(m_empty);
        break;
    }
}

void MeetingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Called after the base handler; a selection made here comes back as selectionChanged and so
    // through followSelection().
    m_model.shown();
}

bool MeetingsView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The key is consumed only when an item is current; other keys and an empty list go on to
        // the list.
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && m_list->currentItem()) {
            m_model.remove(m_list->currentItem()->data(kIdRole).toString());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MeetingsView::showMenu(const QPoint& position)
{
    QListWidgetItem* item = m_list->itemAt(position);
    if (!item)
        return;
    // The id is kept as a string: the model's signals can rebuild the list, deleting this item,
    // while the menu's loop runs.
    const QString id = item->data(kIdRole).toString();
    QMenu menu(this);
    menu.setAccessibleName(QStringLiteral("Meeting"));
    QAction* remove = menu.addAction(QIcon::fromTheme(QStringLiteral("edit-delete")), QStringLiteral("Delete"));
    // The request gives viewport coordinates, hence the mapping through the viewport; exec()
    // returns null when the menu is dismissed.
    if (menu.exec(m_list->viewport()->mapToGlobal(position)) == remove)
        m_model.remove(id);
}
