#pragma once

#include "base/Task.h"
#include "cleanup/CleanupMode.h"
#include "llm/LLMProvider.h"
#include "storage/Meeting.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Store;

// Turns a finished meeting's transcript into Markdown notes with a title, using the language
// models that clean up dictation. A transcript too long for a model is first condensed piece by
// piece; a meeting ("Me" and "Others") and a recording of the computer's audio ("Video") get
// prompts of their own. Also the Markdown document a meeting is exported as.
//
// A transcript goes to a cloud service only when the user's clean-up mode is cloud: the same
// consent that sends dictation there. Otherwise only local servers and an on-device model see it.
//
// Stateless. summarise() runs on the main thread and awaits the providers one request at a time.
namespace MeetingSummarizer {

extern const QString kMeetingPrompt;
extern const QString kRecordingPrompt;
extern const QString kMeetingCondensingPrompt;
extern const QString kRecordingCondensingPrompt;

inline constexpr int kOnDeviceLimit = 7'000;   // characters of transcript in one request
inline constexpr int kProviderLimit = 60'000;
inline constexpr double kCondensingTimeout = 90;
inline constexpr double kSummaryTimeout = 120;
inline constexpr int kTitleLimit = 80;

// The notes for `meeting`, still with their title line, trimmed. Asks the providers of
// summaryProviders() in order; the first that answers every request wins. Throws
// LLMError::unavailable("No AI model available for summaries.") without providers, else the last
// provider's error when all fail.
Task<QString> summarise(Meeting meeting);
// The same with the providers given.
Task<QString> summarise(Meeting meeting, QList<ProviderPtr> providers);

// The providers for summaries: the clean-up engine's order, then an on-device model that is
// available and not yet listed, then the cloud provider when the mode is cloud.
Task<QList<ProviderPtr>> summaryProviders();
// The rule itself: `cleanupOrder` without the cloud provider unless `mode` is cloud, plus an
// on-device model when `onDeviceAvailable` and none is listed, plus `cloud` in the cloud mode when
// no provider of that name is listed.
QList<ProviderPtr> summaryProviders(QList<ProviderPtr> cleanupOrder, CleanupMode mode, const ProviderPtr& cloud,
                                    bool onDeviceAvailable);

// Whether `provider` is the on-device model (it takes shorter transcripts).
bool isOnDevice(const LLMProvider& provider);

// `text` in pieces of at most `size` characters, cut only at line ends; each piece ends with
// "\n", and a longer line is a piece of its own.
QStringList chunks(const QString& text, int size);

// The notes without their title line ("Title: …" or a "# " heading), with checklist items that
// the model bulleted once more made plain again; trimmed.
QString stripTitle(const QString& summary);
// The title the notes give (first "# " heading or "Title:" line), at most 80 characters.
std::optional<QString> title(const QString& summary);

// The meeting as one Markdown document: title heading, date, duration and application line,
// the notes, and the transcript.
QString markdown(const Meeting& meeting);

// Stores notes written for the meeting `id`: the stored meeting is read again and only its
// summary (stripTitle of `reply`), its title (when the reply gives one) and updatedAt change, so
// segments or a title changed meanwhile are kept. Without a reply only updatedAt changes. False,
// and nothing is written, when the meeting has been deleted meanwhile.
bool storeNotes(Store& store, const QString& id, const std::optional<QString>& reply);

}  // namespace MeetingSummarizer
