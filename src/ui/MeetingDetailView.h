#pragma once

#include "storage/Meeting.h"

#include <QWidget>

#include <functional>

class MeetingsModel;
class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

// One recorded meeting: its title and date line, the Share menu (copy the notes as Markdown,
// export them to a file, have them written again), and a Notes / Transcript switch over the notes
// rendered from Markdown or the transcript's segments. Main thread only.
class MeetingDetailView final : public QWidget {
    Q_OBJECT
public:
    explicit MeetingDetailView(MeetingsModel& model, QWidget* parent = nullptr);

    // Shows `meeting` (kept when only its content changed: the tab stays).
    void display(const Meeting& meeting);

    // Asks where to export; returns the chosen path or an empty string. A save dialog by default.
    std::function<QString(const QString& proposedName)> chooseExportPath;

    QToolButton* shareButton() const { return m_share; }
    QAction* copyAction() const { return m_copy; }
    QAction* exportAction() const { return m_export; }
    QAction* regenerateAction() const { return m_regenerate; }
    QPushButton* notesTab() const { return m_notesTab; }
    QPushButton* transcriptTab() const { return m_transcriptTab; }

private:
    void setTab(int tab);
    void rebuild();
    void exportMarkdown();
    void updateRegenerate();

    MeetingsModel& m_model;
    Meeting m_meeting;
    int m_tab = 0;
    QLabel* m_title = nullptr;
    QLabel* m_caption = nullptr;
    QToolButton* m_share = nullptr;
    QAction* m_copy = nullptr;
    QAction* m_export = nullptr;
    QAction* m_regenerate = nullptr;
    QPushButton* m_notesTab = nullptr;
    QPushButton* m_transcriptTab = nullptr;
    QScrollArea* m_scroll = nullptr;
};
