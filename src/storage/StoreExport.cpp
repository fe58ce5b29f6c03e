// Store::exportJSON: the user's own data as one readable JSON document.

#include "storage/Store.h"

#include "base/Env.h"
#include "base/Clock.h"
#include "base/Json.h"
#include "base/TimeText.h"
#include "storage/RecordJson.h"
#include "storage/RecordRows.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

template<typename Record>
QJsonArray readAll(Database& db, const QString& sql, Record (*read)(const Statement&))
{
    Statement s = db.prepare(sql);
    QJsonArray array;
    while (s.next())
        array.append(RecordJson::encode(read(s)));
    return array;
}

}  // namespace

QByteArray Store::exportJSON(const QString& appVersion)
{
    QJsonObject document;
    {
        ReadTransaction read(m_db);
        document.insert(QStringLiteral("transcripts"),
                        readAll(m_db, QStringLiteral("SELECT * FROM transcript ORDER BY createdAt ASC, rowid ASC"),
                                RecordRows::readTranscript));
        // Table order is insertion order: upserts keep their rowid.
        document.insert(QStringLiteral("dictionary"),
                        readAll(m_db, QStringLiteral("SELECT * FROM dictionaryEntry WHERE deleted = 0 ORDER BY rowid"),
                                RecordRows::readDictionaryEntry));
        document.insert(QStringLiteral("snippets"),
                        readAll(m_db, QStringLiteral("SELECT * FROM snippet WHERE deleted = 0 ORDER BY rowid"),
                                RecordRows::readSnippet));
        document.insert(QStringLiteral("notes"),
                        readAll(m_db, QStringLiteral("SELECT * FROM note WHERE deleted = 0 ORDER BY rowid"),
                                RecordRows::readNote));
    }
    document.insert(QStringLiteral("exportedAt"), TimeText::iso(Env::clock().now()));
    document.insert(QStringLiteral("app"), QStringLiteral("Tavlo ") + appVersion);
    return Json::pretty(document);
}
