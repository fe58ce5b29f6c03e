#pragma once

#include "storage/Database.h"
#include "storage/DictionaryEntry.h"
#include "storage/Meeting.h"
#include "storage/Note.h"
#include "storage/Snippet.h"
#include "storage/Transcript.h"

// Whole-record reads and writes: every field goes to the column of the same name, times as
// database time text. Writes run inside the caller's transaction and throw DatabaseError.
//
// An upsert updates the row in place when the id exists (keeping its rowid, and with it the
// table order the export shows) and inserts otherwise.
namespace RecordRows {

// The table of each record type.
const char* table(const Transcript*);
const char* table(const DictionaryEntry*);
const char* table(const Snippet*);
const char* table(const Note*);
const char* table(const Meeting*);

// Fails (primary-key violation) when the id exists.
void insert(Database& db, const Transcript& record);
// Overwrites every column of the row with that id; returns false when there is none.
bool update(Database& db, const Transcript& record);

void upsert(Database& db, const DictionaryEntry& record);
void upsert(Database& db, const Snippet& record);
void upsert(Database& db, const Note& record);
void upsert(Database& db, const Meeting& record);

// The record in the current row of `statement`, which must have all of the record's columns.
Transcript readTranscript(const Statement& statement);
DictionaryEntry readDictionaryEntry(const Statement& statement);
Snippet readSnippet(const Statement& statement);
Note readNote(const Statement& statement);
Meeting readMeeting(const Statement& statement);

}  // namespace RecordRows
