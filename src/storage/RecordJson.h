#pragma once

#include "storage/DictionaryEntry.h"
#include "storage/Meeting.h"
#include "storage/Note.h"
#include "storage/Snippet.h"
#include "storage/Transcript.h"

#include <QJsonObject>

#include <optional>

// The JSON form of the records, shared by sync files and the export: one object whose keys are
// the field names; absent optional fields are left out; points in time are ISO 8601 UTC texts
// with whole seconds ("2025-03-09T14:05:07Z").
//
// Reading is strict: every required field must be present with its JSON type (a whole number
// for counts, an ISO time for times); an absent or null optional field reads as absent. A record
// that breaks this gives nothing. Reading does not check identifiers or limits; the store does
// that when it takes records in.
namespace RecordJson {

QJsonObject encode(const Transcript& record);
QJsonObject encode(const DictionaryEntry& record);
QJsonObject encode(const Snippet& record);
QJsonObject encode(const Note& record);

std::optional<Transcript> decodeTranscript(const QJsonObject& object);
std::optional<DictionaryEntry> decodeDictionaryEntry(const QJsonObject& object);
std::optional<Snippet> decodeSnippet(const QJsonObject& object);
std::optional<Note> decodeNote(const QJsonObject& object);

}  // namespace RecordJson
