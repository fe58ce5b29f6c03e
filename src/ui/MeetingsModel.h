#pragma once

#include "base/Task.h"
#include "storage/Meeting.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MeetingRecorder;
class SettingsStore;
class Store;

// The state and rules of the Meetings page: which meeting is selected, what the detail area
// shows, the record panel's texts, and the actions on a meeting (delete, copy, export, regenerate
// the notes), over the store's meeting list and the meeting recorder. Tested without a display.
//
// Main thread only. The store, recorder and settings must outlive it.
class MeetingsModel final : public QObject {
    Q_OBJECT
public:
    enum class Detail { live, meeting, empty };

    // Writes notes for a meeting (MeetingSummarizer::summarise unless given).
    using Summarise = std::function<Task<QString>(Meeting)>;

    MeetingsModel(Store& store, MeetingRecorder& recorder, SettingsStore& settings, Summarise summarise = {},
                  QObject* parent = nullptr);

    Store& store() const { return m_store; }
    MeetingRecorder& recorder() const { return m_recorder; }

    const QList<Meeting>& meetings() const;
    // "Dec 13, 2026, 9:41 AM · 12:05": start and duration of a list row.
    static QString rowCaption(const Meeting& meeting);
    // The header line of the detail: the complete date, then the duration.
    static QString detailCaption(const Meeting& meeting);
    // The name proposed when exporting: the title with "/" as "-", then ".md".
    static QString exportFileName(const Meeting& meeting);

    std::optional<QString> selection() const { return m_selection; }
    void select(const std::optional<QString>& id);
    // The selected meeting, when it is still in the list.
    std::optional<Meeting> selectedMeeting() const;
    Detail detail() const;

    // The page appeared: the first meeting is selected when nothing is.
    void shown();

    // The record panel.
    void recordMeeting();
    void recordComputerAudio();
    void stop();
    // "Recording 03:12" while recording.
    QString recordingText() const;

    bool detect() const { return m_detect; }
    void setDetect(bool on);

    // Deletes the meeting (the list is read again; an error is ignored).
    void remove(const QString& id);
    // Puts the meeting's Markdown document on the clipboard as plain text.
    void copyMarkdown(const QString& id);
    // Writes the meeting's Markdown document to `path` atomically in UTF-8; false when it failed.
    bool exportMarkdown(const QString& id, const QString& path) const;
    // Has the notes written again. While it runs regenerating() is true; on success the stored
    // meeting as it is then gets the new notes and title (a meeting deleted meanwhile stays
    // deleted); a failure leaves the notes as they were and shows nothing.
    void regenerate(const QString& id);
    bool regenerating() const { return m_regenerating; }

    // The privacy note under the list.
    static QString privacyNote();

signals:
    void meetingsChanged();
    void selectionChanged();
    // The recorder's state, meeting, time or error changed.
    void recorderChanged();
    void regeneratingChanged();

private:
    std::optional<Meeting> find(const QString& id) const;
    Task<> runRegenerate(Meeting meeting);
    void listChanged();

    Store& m_store;
    MeetingRecorder& m_recorder;
    SettingsStore& m_settings;
    Summarise m_summarise;
    std::optional<QString> m_selection;
    std::optional<QString> m_firstID;
    std::optional<QString> m_recordedID;
    bool m_detect = true;
    bool m_regenerating = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
