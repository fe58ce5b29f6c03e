#pragma once

#include "storage/DictionaryEntry.h"
#include "storage/Note.h"
#include "storage/Snippet.h"
#include "storage/Transcript.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One computer's sync file: everything it shares, as it was at its last sync. Every computer
// writes exactly one such file, named by its device identifier plus ".json", and only reads the
// others', so no two computers ever write the same file.
//
// The file is one compact JSON object with sorted keys; times are ISO 8601 UTC texts with whole
// seconds and "Z". Other computers (and other versions of Tavlo) read and write these files, so
// the keys and their types never change.
//
// Decoding is strict about the document and lenient about its records: a missing or mistyped
// required key (or a time with fractions or an offset) rejects the whole file, while a record
// inside an array that cannot be read is dropped on its own, so one damaged note never costs the
// rest. Plain data; any thread.

struct SyncDeviceInfo {
    QString id;          // the writer's device identifier (its file name without ".json")
    QString name;        // the computer's name as its user sees it
    QString appVersion;  // the writer's version text ("1.4.2")
    double writtenAt = 0;

    bool operator==(const SyncDeviceInfo&) const = default;
};

// The synced settings of one computer as one stamped bundle.
struct SyncSettingsBundle {
    double updatedAt = 0;            // when a synced setting last changed there (or was adopted)
    QMap<QString, QString> values;   // key -> value as text (see SyncedSettings)

    bool operator==(const SyncSettingsBundle&) const = default;
};

struct SyncSnapshot {
    int format = 1;
    SyncDeviceInfo device;
    QList<DictionaryEntry> dictionary;
    QList<Snippet> snippets;
    QList<Note> notes;
    QList<Transcript> transcripts;   // newest first; never with audioFile
    QStringList deletedTranscriptIDs;
    std::optional<SyncSettingsBundle> settings;

    // The file's bytes: compact JSON, keys sorted, times in whole seconds.
    QByteArray encode() const;
    // Nothing when the bytes are not a snapshot (see above).
    static std::optional<SyncSnapshot> decode(const QByteArray& bytes);
};
