#include "sync/SyncedSettings.h"

#include "base/Characters.h"
#include "base/Json.h"
#include "base/SettingsStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantMap>

namespace {

const QString kMyLanguages = QStringLiteral("dictation.myLanguages");
const QString kAppOverrides = QStringLiteral("styles.appOverrides");
const QChar kUnitSeparator(0x1F);

std::optional<QString> encode(const QString& key, const QVariant& value)
{
    if (key == kMyLanguages)
        return value.toStringList().join(kUnitSeparator);
    if (key == kAppOverrides) {
        if (value.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        QJsonObject map;
        const QVariantMap stored = value.toMap();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (it.value().typeId() != QMetaType::QString)
                return std::nullopt;
            map.insert(it.key(), it.value().toString());
        }
        return QString::fromUtf8(Json::compact(map));
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

}  // namespace

const QStringList& SyncedSettings::keys()
{
    static const QStringList all = {
        QStringLiteral("styles.tone.personal"),  QStringLiteral("styles.tone.work"),
        QStringLiteral("styles.tone.email"),     QStringLiteral("styles.tone.code"),
        QStringLiteral("styles.tone.other"),     QStringLiteral("styles.developerMode"),
        QStringLiteral("cleanup.mode"),          QStringLiteral("cleanup.cloudProvider"),
        QStringLiteral("cleanup.claudeModel"),   QStringLiteral("cleanup.openAIModel"),
        QStringLiteral("cleanup.cloudFallback"), QStringLiteral("command.noSelection"),
        QStringLiteral("command.enabled"),       QStringLiteral("dictation.language"),
        QStringLiteral("learning.enabled"),      QStringLiteral("privacy.retention"),
        QStringLiteral("general.playSounds"),    QStringLiteral("general.showFlowBar"),
        QStringLiteral("dictation.duckAudio"),   kMyLanguages,
        kAppOverrides,
    };
    return all;
}

bool SyncedSettings::isSynced(const QString& key)
{
    return keys().contains(key);
}

QMap<QString, QString> SyncedSettings::current(const SettingsStore& store)
{
    QMap<QString, QString> values;
    for (const QString& key : keys()) {
        if (!store.contains(key))
            continue;
        if (std::optional<QString> text = encode(key, store.value(key)))
            values.insert(key, *text);
    }
    return values;
}

void SyncedSettings::apply(const QMap<QString, QString>& values, SettingsStore& store)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString& key = it.key();
        const QString& text = it.value();
        if (!isSynced(key) || Characters::count(text) > kMaxValueLength)
            continue;
        if (key == kMyLanguages) {
            store.set(key, text.split(kUnitSeparator, Qt::SkipEmptyParts));
        } else if (key == kAppOverrides) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                continue;
            QVariantMap map;
            const QJsonObject object = document.object();
            for (auto entry = object.begin(); entry != object.end(); ++entry) {
                if (entry.value().isString())
                    map.insert(entry.key(), entry.value().toString());
            }
            store.set(key, map);
        } else if (text == u"1" || text == u"true") {
            store.set(key, true);
        } else if (text == u"0" || text == u"false") {
            store.set(key, false);
        } else {
            store.set(key, text);
        }
    }
}
