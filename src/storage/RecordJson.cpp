#include "storage/RecordJson.h"

#include "base/TimeText.h"

#include <cmath>

namespace {

// Reads fields of one object; the first missing or mistyped required field marks it bad.
class Reader {
public:
    explicit Reader(const QJsonObject& object) : m_object(object) {}
    bool ok() const { return m_ok; }

    QString text(QStringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (!v.isString())
            m_ok = false;
        return v.toString();
    }
    std::optional<QString> optionalText(QStringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (v.isUndefined() || v.isNull())
            return std::nullopt;
        if (!v.isString())
            m_ok = false;
        return v.toString();
    }
    double real(QStringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (!v.isDouble())
            m_ok = false;
        return v.toDouble();
    }
    qint64 whole(QStringView key)
    {
        const double d = real(key);
        if (d != std::floor(d) || std::abs(d) > 9.0e15) {
            m_ok = false;
            return 0;
        }
        return qint64(d);
    }
    bool truth(QStringView key)
    {
        const QJsonValue v = m_object.value(key);
        if (!v.isBool())
            m_ok = false;
        return v.toBool();
    }
    double time(QStringView key)
    {
        const std::optional<double> t = TimeText::parseIso(text(key));
        if (!t)
            m_ok = false;
        return t.value_or(0);
    }

private:
    const QJsonObject& m_object;
    bool m_ok = true;
};

template<typename T>
std::optional<T> result(const Reader& reader, T record)
{
    if (!reader.ok())
        return std::nullopt;
    return record;
}

void putOptional(QJsonObject& o, const QString& key, const std::optional<QString>& value)
{
    if (value)
        o.insert(key, *value);
}

QString iso(double t)
{
    return TimeText::iso(t);
}

}  // namespace

QJsonObject RecordJson::encode(const Transcript& r)
{
    QJsonObject o{
        {QStringLiteral("id"), r.id},
        {QStringLiteral("createdAt"), iso(r.createdAt)},
        {QStringLiteral("rawText"), r.rawText},
        {QStringLiteral("text"), r.text},
        {QStringLiteral("appName"), r.appName},
        {QStringLiteral("bundleID"), r.bundleID},
        {QStringLiteral("category"), r.category},
        {QStringLiteral("duration"), r.duration},
        {QStringLiteral("wordCount"), double(r.wordCount)},
        {QStringLiteral("engine"), r.engine},
        {QStringLiteral("flagged"), r.flagged},
    };
    putOptional(o, QStringLiteral("language"), r.language);
    putOptional(o, QStringLiteral("audioFile"), r.audioFile);
    return o;
}

QJsonObject RecordJson::encode(const DictionaryEntry& r)
{
    QJsonObject o{
        {QStringLiteral("id"), r.id},
        {QStringLiteral("term"), r.term},
        {QStringLiteral("source"), r.source},
        {QStringLiteral("createdAt"), iso(r.createdAt)},
        {QStringLiteral("updatedAt"), iso(r.updatedAt)},
        {QStringLiteral("deleted"), r.deleted},
        {QStringLiteral("useCount"), double(r.useCount)},
    };
    putOptional(o, QStringLiteral("heardAs"), r.heardAs);
    return o;
}

QJsonObject RecordJson::encode(const Snippet& r)
{
    return QJsonObject{
        {QStringLiteral("id"), r.id},
        {QStringLiteral("trigger"), r.trigger},
        {QStringLiteral("expansion"), r.expansion},
        {QStringLiteral("createdAt"), iso(r.createdAt)},
        {QStringLiteral("updatedAt"), iso(r.updatedAt)},
        {QStringLiteral("deleted"), r.deleted},
    };
}

QJsonObject RecordJson::encode(const Note& r)
{
    return QJsonObject{
        {QStringLiteral("id"), r.id},
        {QStringLiteral("text"), r.text},
        {QStringLiteral("createdAt"), iso(r.createdAt)},
        {QStringLiteral("updatedAt"), iso(r.updatedAt)},
        {QStringLiteral("deleted"), r.deleted},
    };
}

std::optional<Transcript> RecordJson::decodeTranscript(const QJsonObject& o)
{
    Reader in(o);
    Transcript r;
    r.id = in.text(u"id");
    r.createdAt = in.time(u"createdAt");
    r.rawText = in.text(u"rawText");
    r.text = in.text(u"text");
    r.appName = in.text(u"appName");
    r.bundleID = in.text(u"bundleID");
    r.category = in.text(u"category");
    r.duration = in.real(u"duration");
    r.wordCount = in.whole(u"wordCount");
    r.engine = in.text(u"engine");
    r.language = in.optionalText(u"language");
    r.flagged = in.truth(u"flagged");
    r.audioFile = in.optionalText(u"audioFile");
    return result(in, r);
}

std::optional<DictionaryEntry> RecordJson::decodeDictionaryEntry(const QJsonObject& o)
{
    Reader in(o);
    DictionaryEntry r;
    r.id = in.text(u"id");
    r.term = in.text(u"term");
    r.heardAs = in.optionalText(u"heardAs");
    r.source = in.text(u"source");
    r.createdAt = in.time(u"createdAt");
    r.updatedAt = in.time(u"updatedAt");
    r.deleted = in.truth(u"deleted");
    r.useCount = in.whole(u"useCount");
    return result(in, r);
}

std::optional<Snippet> RecordJson::decodeSnippet(const QJsonObject& o)
{
    Reader in(o);
    Snippet r;
    r.id = in.text(u"id");
    r.trigger = in.text(u"trigger");
    r.expansion = in.text(u"expansion");
    r.createdAt = in.time(u"createdAt");
    r.updatedAt = in.time(u"updatedAt");
    r.deleted = in.truth(u"deleted");
    return result(in, r);
}

std::optional<Note> RecordJson::decodeNote(const QJsonObject& o)
{
    Reader in(o);
    Note r;
    r.id = in.text(u"id");
    r.text = in.text(u"text");
    r.createdAt = in.time(u"createdAt");
    r.updatedAt = in.time(u"updatedAt");
    r.deleted = in.truth(u"deleted");
    return result(in, r);
}
