/*
 * Holds the Meetings page's selection and actions over the store's meeting list and the recorder.
 * Store changes arrive in listChanged(), which tracks the top meeting's id in m_firstID and
 * selects a new top meeting while the recorder is idle. Recorder changes keep the recording
 * meeting's id in m_recordedID and select it once the recorder is idle with no meeting. Views read
 * selection(), selectedMeeting() and detail() and listen to the four signals. Regeneration runs as
 * a coroutine guarded by m_regenerating, and by a weak pointer to m_alive that tells it whether
 * the model still exists when the reply comes.
 */
#include "ui/MeetingsModel.h"

#include "base/SettingsStore.h"
#include "meetings/MeetingDates.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingSummarizer.h"
#include "platform/Platform.h"
#include "storage/Store.h"

#include <QSaveFile>

#include <utility>

namespace {
const QString kDetectKey = QStringLiteral("meetings.detect");
}

MeetingsModel::MeetingsModel(Store& store, MeetingRecorder& recorder, SettingsStore& settings, Summarise summarise,
                             QObject* parent)
    : QObject(parent), m_store(store), m_recorder(recorder), m_settings(settings), m_summarise(std::move(summarise))
{
    // An empty function falls back to MeetingSummarizer::summarise, so a caller such as a test can
    // pass its own writer.
    if (!m_summarise)
        m_summarise = [](Meeting meeting) { return MeetingSummarizer::summarise(std::move(meeting)); };
    // Detection is on when the setting has never been stored.
    m_detect = settings.boolean(kDetectKey, true);
    // Seeding the top id keeps the first listChanged() from treating the existing top meeting as
    // new and selecting it.
    if (!store.meetings().isEmpty())
        m_firstID = store.meetings().first().id;
    connect(&store, &Store::meetingsChanged, this, &MeetingsModel::listChanged);
    connect(&recorder, &MeetingRecorder::changed, this, [this] {
        // The meeting just recorded is shown once the recorder lets go of it.
        if (m_recorder.meeting()) {
            // Refreshed on every change while the recorder holds a meeting, so the last id seen is
            // the one selected later.
            m_recordedID = m_recorder.meeting()->id;
        } else if (m_recordedID && m_recorder.state() == MeetingRecorder::State::idle) {
            // exchange clears the id so the selection happens once; it is selected only if a
            // meeting with that id is in the store's list.
            const QString id = *std::exchange(m_recordedID, std::nullopt);
            if (find(id))
                select(id);
        }
        emit recorderChanged();
    });
}

const QList<Meeting>& MeetingsModel::meetings() const
{
    return m_store.meetings();
}

QString MeetingsModel::rowCaption(const Meeting& meeting)
{
    return MeetingDates::abbreviated(meeting.startedAt) + QStringLiteral(" · ") + Meeting::timestamp(meeting.duration);
}

QString MeetingsModel::detailCaption(const Meeting& meeting)
{
    return MeetingDates::complete(meeting.startedAt) + QStringLiteral(" · ") + Meeting::timestamp(meeting.duration);
}

QString MeetingsModel::exportFileName(const Meeting& meeting)
{
    QString name = meeting.title;
    // Only "/" is replaced; a title "A/B" gives "A-B.md", and an empty title gives ".md".
    name.replace(u'/', u'-');
    return name + QStringLiteral(".md");
}

void MeetingsModel::select(const std::optional<QString>& id)
{
    // An unchanged selection emits nothing, so views do not refresh for nothing.
    if (m_selection == id)
        return;
    m_selection = id;
    emit selectionChanged();
}

std::optional<Meeting> MeetingsModel::find(const QString& id) const
{
    // A linear scan by id that returns a copy of the stored meeting.
    for (const Meeting& m : m_store.meetings())
        if (m.id == id)
            return m;
    return std::nullopt;
}

std::optional<Meeting> MeetingsModel::selectedMeeting() const
{
    return m_selection ? find(*m_selection) : std::nullopt;
}

MeetingsModel::Detail MeetingsModel::detail() const
{
    // A recorder that is not idle and holds a meeting takes the area over any selection; the
    // selection shows only otherwise.
    if (m_recorder.state() != MeetingRecorder::State::idle && m_recorder.meeting())
        return Detail::live;
    if (selectedMeeting())
        return Detail::meeting;
    return Detail::empty;
}

void MeetingsModel::shown()
{
    // Only an empty selection is filled. A selected id whose meeting was deleted stays, and
    // detail() then gives empty.
    if (!m_selection && !m_store.meetings().isEmpty())
        select(m_store.meetings().first().id);
}

void MeetingsModel::listChanged()
{
    const std::optional<QString> first =
        m_store.meetings().isEmpty() ? std::nullopt : std::optional<QString>(m_store.meetings().first().id);
    // Example: the list was [A] and B is added on top, so the top changes from A to B and B is
    // selected when the recorder is idle. Deleting B from [B, A] changes the top to A, which is
    // selected the same way.
    const bool firstChanged = first != m_firstID;
    m_firstID = first;
    // A new meeting at the top (one just recorded) is shown once the recorder is done with it.
    if (firstChanged && m_recorder.state() == MeetingRecorder::State::idle)
        select(first);
    // Emitted after any selection change, so views rebuilding the list already see the new
    // selection.
    emit meetingsChanged();
}

void MeetingsModel::recordMeeting()
{
    m_recorder.start(std::nullopt, MeetingRecorder::Source::meeting);
}

void MeetingsModel::recordComputerAudio()
{
    m_recorder.start(std::nullopt, MeetingRecorder::Source::computerAudio);
}

void MeetingsModel::stop()
{
    m_recorder.stop();
}

QString MeetingsModel::recordingText() const
{
    return QStringLiteral("Recording ") + Meeting::timestamp(m_recorder.elapsed());
}

void MeetingsModel::setDetect(bool on)
{
    m_detect = on;
    // Stored at once; no signal is emitted.
    m_settings.set(kDetectKey, on);
}

void MeetingsModel::remove(const QString& id)
{
    if (const std::optional<Meeting> meeting = find(id))
        m_store.remove(*meeting);
}

void MeetingsModel::copyMarkdown(const QString& id)
{
    const std::optional<Meeting> meeting = find(id);
    // Without a pasteboard, or for an unknown id, nothing is copied.
    Pasteboard* pasteboard = Platform::current().pasteboard;
    if (meeting && pasteboard)
        pasteboard->writeText(MeetingSummarizer::markdown(*meeting), false);
}

bool MeetingsModel::exportMarkdown(const QString& id, const QString& path) const
{
    const std::optional<Meeting> meeting = find(id);
    if (!meeting || path.isEmpty())
        return false;
    // QSaveFile writes aside and replaces the file only on commit(), so a failed open or commit
    // returns false and leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(MeetingSummarizer::markdown(*meeting).toUtf8());
    return file.commit();
}

void MeetingsModel::regenerate(const QString& id)
{
    const std::optional<Meeting> meeting = find(id);
    // One regeneration at a time over all meetings: a second call while one runs is ignored, even
    // for another id.
    if (!meeting || m_regenerating)
        return;
    m_regenerating = true;
    emit regeneratingChanged();
    // The coroutine gets a copy of the meeting as it is now.
    runRegenerate(*meeting);
}

Task<> MeetingsModel::runRegenerate(Meeting meeting)
{
    // m_alive dies with the model, so after destruction lock() fails and the coroutine returns
    // without touching members.
    std::weak_ptr<bool> alive = m_alive;
    std::optional<QString> reply;
    // An exception from starting or awaiting the summary leaves reply empty and counts as a
    // failure.
    try {
        Task<QString> writing = m_summarise(meeting);
        reply = co_await std::move(writing);
    } catch (...) {
    }
    if (!alive.lock())
        co_return;
    if (reply)
        MeetingSummarizer::storeNotes(m_store, meeting.id, reply);
    // The flag is cleared after success and failure alike.
    m_regenerating = false;
    emit regeneratingChanged();
}

QString MeetingsModel::privacyNote()
{
    return QStringLiteral(
        "Recordings are transcribed on this computer. Notes are written by your local or on-device language "
        "model; a transcript is sent to your cloud provider only when clean-up is set to Cloud.");
}
