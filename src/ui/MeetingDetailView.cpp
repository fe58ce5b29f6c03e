/*
 * Builds the pane for one stored meeting: a header with title, date caption and a Share menu, a
 * two-button Notes/Transcript switch, and a scroll area whose content widget is thrown away and
 * built again on every change. display() takes a meeting from the caller. It puts the tab back to
 * Notes only when the meeting id differs, and skips the rebuild when nothing changed and content
 * already exists. The tab buttons feed m_tab through setTab(), and rebuild() reads m_tab to fill
 * the scroll area. Share actions reach MeetingsModel by meeting id, and the Regenerate action
 * follows the model's regeneratingChanged signal.
 */
#include "ui/MeetingDetailView.h"

#include "base/Paths.h"
#include "ui/MarkdownText.h"
#include "ui/MeetingsModel.h"
#include "ui/SegmentRow.h"
#include "ui/Typography.h"

#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

MeetingDetailView::MeetingDetailView(MeetingsModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = new QLabel(this);
    m_title->setFont(Typography::title());
    m_title->setWordWrap(true);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_caption = new QLabel(this);
    m_caption->setFont(Typography::callout());
    Typography::makeSecondary(m_caption);
    titles->addWidget(m_title);
    titles->addWidget(m_caption);
    header->addLayout(titles, 1);

    m_share = new QToolButton(this);
    m_share->setText(QStringLiteral("Share"));
    m_share->setIcon(QIcon::fromTheme(QStringLiteral("document-send"), QIcon::fromTheme(QStringLiteral("emblem-shared"))));
    m_share->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // InstantPopup makes a click anywhere on the button open the menu; the button has no action of
    // its own.
    m_share->setPopupMode(QToolButton::InstantPopup);
    m_share->setAccessibleName(QStringLiteral("Share"));
    auto* menu = new QMenu(m_share);
    menu->setAccessibleName(QStringLiteral("Share"));
    m_copy = menu->addAction(QStringLiteral("Copy notes as Markdown"));
    m_export = menu->addAction(QStringLiteral("Export Markdown…"));
    m_regenerate = menu->addAction(QStringLiteral("Regenerate summary"));
    m_share->setMenu(menu);
    header->addWidget(m_share, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* tabs = new QWidget(this);
    tabs->setFixedWidth(220);
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    // A QButtonGroup is exclusive by default, so only one tab is checked at a time; rebuild()
    // still sets both states from m_tab.
    auto* group = new QButtonGroup(tabs);
    m_notesTab = new QPushButton(QStringLiteral("Notes"), tabs);
    m_transcriptTab = new QPushButton(QStringLiteral("Transcript"), tabs);
    for (QPushButton* tab : {m_notesTab, m_transcriptTab}) {
        tab->setCheckable(true);
        tab->setAccessibleName(tab->text());
        group->addButton(tab);
        tabRow->addWidget(tab, 1);
    }
    m_notesTab->setChecked(true);
    tabs->setAccessibleName(QStringLiteral("Show"));
    column->addWidget(tabs);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAccessibleName(QStringLiteral("Meeting content"));
    column->addWidget(m_scroll, 1);

    // The default chooser opens a save dialog in the downloads directory, prefilled with the
    // proposed name; being a public member, it can be replaced by a function that returns a path
    // directly.
    chooseExportPath = [this](const QString& proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Export Markdown"),
                                            QDir(Paths::downloadsDir()).filePath(proposed),
                                            QStringLiteral("Markdown (*.md);;Plain text (*.txt)"));
    };

    // Toggled, not clicked: a screen reader's toggle action changes the button without a click.
    connect(m_notesTab, &QPushButton::toggled, this, [this](bool on) {
        // The m_tab check stops a nested rebuild: when display() resets m_tab to 0, rebuild()
        // checks the Notes button, which emits toggled(true) here while m_tab is already 0.
        if (on && m_tab != 0)
            setTab(0);
    });
    connect(m_transcriptTab, &QPushButton::toggled, this, [this](bool on) {
        if (on && m_tab != 1)
            setTab(1);
    });
    // The actions read m_meeting.id when triggered, so they always act on the meeting last passed
    // to display().
    connect(m_copy, &QAction::triggered, this, [this] { m_model.copyMarkdown(m_meeting.id); });
    connect(m_export, &QAction::triggered, this, &MeetingDetailView::exportMarkdown);
    connect(m_regenerate, &QAction::triggered, this, [this] { m_model.regenerate(m_meeting.id); });
    connect(&m_model, &MeetingsModel::regeneratingChanged, this, &MeetingDetailView::updateRegenerate);
    // Sets the text and enabled state once at start, since the signal only reports later changes.
    updateRegenerate();
}

void MeetingDetailView::display(const Meeting& meeting)
{
    // Compared before the assignment. Whole-meeting equality decides the skip, and the id alone
    // decides the tab reset. The same id with a new summary gives same == false, so the tab stays
    // and the notes are rebuilt; a different id also returns to Notes.
    const bool same = meeting == m_meeting;
    if (meeting.id != m_meeting.id)
        m_tab = 0;
    m_meeting = meeting;
    // Before the first rebuild the scroll area has no widget, so the first display() always
    // builds, even for a meeting equal to the default m_meeting.
    if (same && m_scroll->widget())
        return;
    m_title->setText(meeting.title);
    m_title->setAccessibleName(meeting.title);
    m_caption->setText(MeetingsModel::detailCaption(meeting));
    m_caption->setAccessibleName(m_caption->text());
    setAccessibleName(meeting.title);
    rebuild();
}

void MeetingDetailView::setTab(int tab)
{
    m_tab = tab;
    rebuild();
}

void MeetingDetailView::rebuild()
{
    // Syncs the buttons to m_tab, which display() may have changed without any click.
    m_notesTab->setChecked(m_tab == 0);
    m_transcriptTab->setChecked(m_tab != 0);
    // Created without a parent; setWidget below takes it over.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (m_tab == 0) {
        // An absent summary shows the placeholder; a present but empty summary still goes to
        // MarkdownText.
        if (m_meeting.summary) {
            column->addWidget(MarkdownText::make(*m_meeting.summary, content));
        } else {
            auto* none = new QLabel(QStringLiteral("No summary yet."), content);
            Typography::makeSecondary(none);
            none->setAccessibleName(none->text());
            column->addWidget(none);
        }
    } else {
        // One row per transcript segment; with no segments the page holds only the stretch.
        for (const Meeting::Segment& segment : m_meeting.segments())
            column->addWidget(new SegmentRow(segment, content));
    }
    // The stretch keeps short content at the top of the scroll area.
    column->addStretch(1);
    m_scroll->setWidget(content);  // the previous content is deleted
}

void MeetingDetailView::exportMarkdown()
{
    // A null chooser is treated like a cancelled dialog.
    const QString path = chooseExportPath ? chooseExportPath(MeetingsModel::exportFileName(m_meeting)) : QString();
    // An empty path means the user cancelled, so nothing is written.
    if (!path.isEmpty())
        m_model.exportMarkdown(m_meeting.id, path);  // a failed write shows nothing, as the user chose
}

void MeetingDetailView::updateRegenerate()
{
    // While a regeneration runs, the action is disabled here; the model also ignores a second
    // request.
    const bool running = m_model.regenerating();
    m_regenerate->setText(running ? QStringLiteral("Regenerating…") : QStringLiteral("Regenerate summary"));
    m_regenerate->setEnabled(!running);
}
