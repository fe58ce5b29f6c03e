#include "storage/RecordRows.h"

#include "base/TimeText.h"

#include <QStringList>

namespace {

// Columns in table order; names are our own, so building SQL from them is safe.
const QStringList kTranscriptColumns = {"id", "createdAt", "rawText", "text", "appName", "bundleID", "category",
                                        "duration", "wordCount", "engine", "language", "flagged", "audioFile"};
const QStringList kDictionaryColumns = {"id", "term", "heardAs", "source", "createdAt", "updatedAt", "deleted",
                                        "useCount"};
const QStringList kSnippetColumns = {"id", "trigger", "expansion", "createdAt", "updatedAt", "deleted"};
const QStringList kNoteColumns = {"id", "text", "createdAt", "updatedAt", "deleted"};
const QStringList kMeetingColumns = {"id", "title", "startedAt", "duration", "appName", "segmentsJSON",
                                     "summary", "updatedAt"};

QString quoted(const QString& name)
{
    return u'"' + name + u'"';
}

QString insertSql(const QString& table, const QStringList& columns)
{
    QStringList names, params;
    for (const QString& c : columns) {
        names << quoted(c);
        params << u':' + c;
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(table), names.join(u", "), params.join(u", "));
}

QString assignments(const QStringList& columns, const QString& valuePrefix)
{
    QStringList set;
    for (const QString& c : columns) {
        if (c != u"id")
            set << quoted(c) + QStringLiteral(" = ") + valuePrefix + c;
    }
    return set.join(u", ");
}

QString updateSql(const QString& table, const QStringList& columns)
{
    return QStringLiteral("UPDATE %1 SET %2 WHERE \"id\" = :id").arg(quoted(table), assignments(columns, QStringLiteral(":")));
}

QString upsertSql(const QString& table, const QStringList& columns)
{
    QStringList fromExcluded;
    for (const QString& c : columns) {
        if (c != u"id")
            fromExcluded << quoted(c) + QStringLiteral(" = excluded.") + quoted(c);
    }
    return insertSql(table, columns) + QStringLiteral(" ON CONFLICT(\"id\") DO UPDATE SET ") + fromExcluded.join(u", ");
}

QString time(double seconds)
{
    return TimeText::database(seconds);
}

void bind(Statement& s, const Transcript& r)
{
    s.bind(":id", r.id);
    s.bind(":createdAt", time(r.createdAt));
    s.bind(":rawText", r.rawText);
    s.bind(":text", r.text);
    s.bind(":appName", r.appName);
    s.bind(":bundleID", r.bundleID);
    s.bind(":category", r.category);
    s.bind(":duration", r.duration);
    s.bind(":wordCount", r.wordCount);
    s.bind(":engine", r.engine);
    s.bind(":language", r.language);
    s.bind(":flagged", r.flagged);
    s.bind(":audioFile", r.audioFile);
}

void bind(Statement& s, const DictionaryEntry& r)
{
    s.bind(":id", r.id);
    s.bind(":term", r.term);
    s.bind(":heardAs", r.heardAs);
    s.bind(":source", r.source);
    s.bind(":createdAt", time(r.createdAt));
    s.bind(":updatedAt", time(r.updatedAt));
    s.bind(":deleted", r.deleted);
    s.bind(":useCount", r.useCount);
}

void bind(Statement& s, const Snippet& r)
{
    s.bind(":id", r.id);
    s.bind(":trigger", r.trigger);
    s.bind(":expansion", r.expansion);
    s.bind(":createdAt", time(r.createdAt));
    s.bind(":updatedAt", time(r.updatedAt));
    s.bind(":deleted", r.deleted);
}

void bind(Statement& s, const Note& r)
{
    s.bind(":id", r.id);
    s.bind(":text", r.text);
    s.bind(":createdAt", time(r.createdAt));
    s.bind(":updatedAt", time(r.updatedAt));
    s.bind(":deleted", r.deleted);
}

void bind(Statement& s, const Meeting& r)
{
    s.bind(":id", r.id);
    s.bind(":title", r.title);
    s.bind(":startedAt", time(r.startedAt));
    s.bind(":duration", r.duration);
    s.bind(":appName", r.appName);
    s.bind(":segmentsJSON", r.segmentsJSON);
    s.bind(":summary", r.summary);
    s.bind(":updatedAt", time(r.updatedAt));
}

template<typename Record>
void runUpsert(Database& db, const Record& record, const QStringList& columns)
{
    Statement s = db.prepare(upsertSql(QString::fromLatin1(RecordRows::table(&record)), columns));
    bind(s, record);
    s.run();
}

}  // namespace

const char* RecordRows::table(const Transcript*) { return "transcript"; }
const char* RecordRows::table(const DictionaryEntry*) { return "dictionaryEntry"; }
const char* RecordRows::table(const Snippet*) { return "snippet"; }
const char* RecordRows::table(const Note*) { return "note"; }
const char* RecordRows::table(const Meeting*) { return "meeting"; }

void RecordRows::insert(Database& db, const Transcript& record)
{
    Statement s = db.prepare(insertSql(QStringLiteral("transcript"), kTranscriptColumns));
    bind(s, record);
    s.run();
}

bool RecordRows::update(Database& db, const Transcript& record)
{
    Statement s = db.prepare(updateSql(QStringLiteral("transcript"), kTranscriptColumns));
    bind(s, record);
    s.run();
    return db.changes() > 0;
}

void RecordRows::upsert(Database& db, const DictionaryEntry& record) { runUpsert(db, record, kDictionaryColumns); }
void RecordRows::upsert(Database& db, const Snippet& record) { runUpsert(db, record, kSnippetColumns); }
void RecordRows::upsert(Database& db, const Note& record) { runUpsert(db, record, kNoteColumns); }
void RecordRows::upsert(Database& db, const Meeting& record) { runUpsert(db, record, kMeetingColumns); }

Transcript RecordRows::readTranscript(const Statement& s)
{
    Transcript r;
    r.id = s.text("id");
    r.createdAt = s.time("createdAt");
    r.rawText = s.text("rawText");
    r.text = s.text("text");
    r.appName = s.text("appName");
    r.bundleID = s.text("bundleID");
    r.category = s.text("category");
    r.duration = s.real("duration");
    r.wordCount = s.integer("wordCount");
    r.engine = s.text("engine");
    r.language = s.optionalText("language");
    r.flagged = s.boolean("flagged");
    r.audioFile = s.optionalText("audioFile");
    return r;
}

DictionaryEntry RecordRows::readDictionaryEntry(const Statement& s)
{
    DictionaryEntry r;
    r.id = s.text("id");
    r.term = s.text("term");
    r.heardAs = s.optionalText("heardAs");
    r.source = s.text("source");
    r.createdAt = s.time("createdAt");
    r.updatedAt = s.time("updatedAt");
    r.deleted = s.boolean("deleted");
    r.useCount = s.integer("useCount");
    return r;
}

Snippet RecordRows::readSnippet(const Statement& s)
{
    Snippet r;
    r.id = s.text("id");
    r.trigger = s.text("trigger");
    r.expansion = s.text("expansion");
    r.createdAt = s.time("createdAt");
    r.updatedAt = s.time("updatedAt");
    r.deleted = s.boolean("deleted");
    return r;
}

Note RecordRows::readNote(const Statement& s)
{
    Note r;
    r.id = s.text("id");
    r.text = s.text("text");
    r.createdAt = s.time("createdAt");
    r.updatedAt = s.time("updatedAt");
    r.deleted = s.boolean("deleted");
    return r;
}

Meeting RecordRows::readMeeting(const Statement& s)
{
    Meeting r;
    r.id = s.text("id");
    r.title = s.text("title");
    r.startedAt = s.time("startedAt");
    r.duration = s.real("duration");
    r.appName = s.optionalText("appName");
    r.segmentsJSON = s.text("segmentsJSON");
    r.summary = s.optionalText("summary");
    r.updatedAt = s.time("updatedAt");
    return r;
}
