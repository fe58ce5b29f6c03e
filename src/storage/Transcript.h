#pragma once

#include "storage/RecordHash.h"

#include <QString>

#include <optional>

// One saved dictation: a row of the table `transcript`. Field names are also the column names and
// the JSON keys of sync files and the export. Times are seconds since 1970 UTC; the database keeps
// them to the millisecond.
struct Transcript {
    QString id;                // upper-case UUID, made when the dictation is saved
    double createdAt = 0;      // when it was saved
    QString rawText;           // the recognised text before clean-up
    QString text;              // the text that was inserted
    QString appName;           // the application dictated into
    QString bundleID;          // its identifier (the window class instance on Linux)
    QString category;          // "personal", "work", "email", "code" or "other"
    double duration = 0;       // length of the recording in seconds
    qint64 wordCount = 0;      // words in `text`
    QString engine;            // what produced `text` ("Rules", "Local", "Snippet", …)
    std::optional<QString> language;   // language code, when known
    bool flagged = false;      // the user marked the result as bad
    // The kept recording: the bare file name "<id>.wav" inside Store::audioDirectory(), or none.
    // Any other value is ignored, never joined to a path.
    std::optional<QString> audioFile;

    bool operator==(const Transcript&) const = default;
};

inline size_t qHash(const Transcript& t, size_t seed = 0)
{
    seed = qHashMulti(seed, t.id, t.createdAt, t.rawText, t.text, t.appName, t.bundleID, t.category);
    return qHashMulti(seed, t.duration, t.wordCount, t.engine, qHash(t.language), t.flagged, qHash(t.audioFile));
}
