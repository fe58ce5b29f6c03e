#include "sync/SyncSnapshot.h"

#include "base/Json.h"
#include "base/TimeText.h"
#include "storage/RecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

std::optional<double> isoTime(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return TimeText::parseIso(value.toString());
}

template<typename Record>
QJsonArray encodeAll(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(RecordJson::encode(record));
    return array;
}

// The readable records of an array; nothing when the value is not an array at all.
template<typename Record, typename Decoder>
std::optional<QList<Record>> decodeAll(const QJsonValue& value, Decoder decode)
{
    if (!value.isArray())
        return std::nullopt;
    QList<Record> records;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isObject())
            continue;
        if (std::optional<Record> record = decode(item.toObject()))
            records.append(*record);
    }
    return records;
}

std::optional<SyncDeviceInfo> decodeDevice(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(u"id"), name = o.value(u"name"), version = o.value(u"appVersion");
    const std::optional<double> writtenAt = isoTime(o.value(u"writtenAt"));
    if (!id.isString() || !name.isString() || !version.isString() || !writtenAt)
        return std::nullopt;
    return SyncDeviceInfo{id.toString(), name.toString(), version.toString(), *writtenAt};
}

// Nothing when the bundle is malformed; the caller then rejects the file, as for any other key
// of the wrong type.
std::optional<SyncSettingsBundle> decodeSettings(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const std::optional<double> updatedAt = isoTime(o.value(u"updatedAt"));
    const QJsonValue values = o.value(u"values");
    if (!updatedAt || !values.isObject())
        return std::nullopt;
    SyncSettingsBundle bundle;
    bundle.updatedAt = *updatedAt;
    const QJsonObject map = values.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().isString())
            bundle.values.insert(it.key(), it.value().toString());
    }
    return bundle;
}

}  // namespace

QByteArray SyncSnapshot::encode() const
{
    QJsonObject root;
    root.insert(u"format", 1);
    root.insert(u"device", QJsonObject{{QStringLiteral("id"), device.id},
                                       {QStringLiteral("name"), device.name},
                                       {QStringLiteral("appVersion"), device.appVersion},
                                       {QStringLiteral("writtenAt"), TimeText::iso(device.writtenAt)}});
    root.insert(u"dictionary", encodeAll(dictionary));
    root.insert(u"snippets", encodeAll(snippets));
    root.insert(u"notes", encodeAll(notes));
    QJsonArray shared;
    for (Transcript transcript : transcripts) {
        transcript.audioFile.reset();
        shared.append(RecordJson::encode(transcript));
    }
    root.insert(u"transcripts", shared);
    root.insert(u"deletedTranscriptIDs", QJsonArray::fromStringList(deletedTranscriptIDs));
    if (settings) {
        QJsonObject values;
        for (auto it = settings->values.begin(); it != settings->values.end(); ++it)
            values.insert(it.key(), it.value());
        root.insert(u"settings", QJsonObject{{QStringLiteral("updatedAt"), TimeText::iso(settings->updatedAt)},
                                             {QStringLiteral("values"), values}});
    }
    return Json::compact(root);
}

std::optional<SyncSnapshot> SyncSnapshot::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();

    SyncSnapshot snapshot;
    if (!o.value(u"format").isDouble())
        return std::nullopt;
    snapshot.format = o.value(u"format").toInt();
    std::optional<SyncDeviceInfo> device = decodeDevice(o.value(u"device"));
    auto dictionary = decodeAll<DictionaryEntry>(o.value(u"dictionary"), RecordJson::decodeDictionaryEntry);
    auto snippets = decodeAll<Snippet>(o.value(u"snippets"), RecordJson::decodeSnippet);
    auto notes = decodeAll<Note>(o.value(u"notes"), RecordJson::decodeNote);
    auto transcripts = decodeAll<Transcript>(o.value(u"transcripts"), RecordJson::decodeTranscript);
    const QJsonValue deleted = o.value(u"deletedTranscriptIDs");
    if (!device || !dictionary || !snippets || !notes || !transcripts || !deleted.isArray())
        return std::nullopt;
    snapshot.device = *device;
    snapshot.dictionary = *dictionary;
    snapshot.snippets = *snippets;
    snapshot.notes = *notes;
    snapshot.transcripts = *transcripts;
    for (const QJsonValue& id : deleted.toArray()) {
        if (id.isString())
            snapshot.deletedTranscriptIDs.append(id.toString());
    }
    const QJsonValue settings = o.value(u"settings");
    if (!settings.isUndefined() && !settings.isNull()) {
        snapshot.settings = decodeSettings(settings);
        if (!snapshot.settings)
            return std::nullopt;
    }
    return snapshot;
}
