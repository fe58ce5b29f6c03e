#include "storage/Meeting.h"

#include "base/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

QList<Meeting::Segment> Meeting::segments() const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(segmentsJSON.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<Segment> result;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject o = value.toObject();
        const QJsonValue id = o.value(u"id"), start = o.value(u"start"), speaker = o.value(u"speaker"),
                         text = o.value(u"text");
        if (!value.isObject() || !id.isString() || !start.isDouble() || !speaker.isString() || !text.isString())
            return {};
        result.append(Segment{id.toString(), start.toDouble(), speaker.toString(), text.toString()});
    }
    return result;
}

void Meeting::setSegments(const QList<Segment>& list)
{
    QJsonArray array;
    for (const Segment& s : list) {
        if (!std::isfinite(s.start)) {
            // JSON has no form for it; keep the meeting readable rather than half-written.
            segmentsJSON = QStringLiteral("[]");
            return;
        }
        array.append(QJsonObject{{QStringLiteral("id"), s.id}, {QStringLiteral("start"), s.start}, {QStringLiteral("speaker"), s.speaker},
                                 {QStringLiteral("text"), s.text}});
    }
    segmentsJSON = QString::fromUtf8(Json::compact(array));
}

QString Meeting::timestamp(double seconds)
{
    const qint64 whole = seconds > 0 && std::isfinite(seconds) ? qint64(seconds) : 0;
    const qint64 h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    if (h == 0)
        return QString::asprintf("%02lld:%02lld", m, s);
    return QString::asprintf("%lld:%02lld:%02lld", h, m, s);
}

QString Meeting::transcriptText() const
{
    QStringList lines;
    for (const Segment& s : segments())
        lines << QStringLiteral("[%1] %2: %3").arg(timestamp(s.start), s.speaker, s.text);
    return lines.join(u'\n');
}

bool Meeting::isComputerAudioOnly() const
{
    const QList<Segment> list = segments();
    if (list.isEmpty())
        return false;
    for (const Segment& s : list) {
        if (s.speaker != u"Video")
            return false;
    }
    return true;
}
