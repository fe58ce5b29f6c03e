#include "storage/HistoryRetention.h"

#include "base/SettingsStore.h"

HistoryRetention HistoryRetentionSetting::current()
{
    return fromRawValue(SettingsStore::shared().string(QString::fromLatin1(key)));
}

void HistoryRetentionSetting::set(HistoryRetention retention)
{
    SettingsStore::shared().set(QString::fromLatin1(key), rawValue(retention));
}

QString HistoryRetentionSetting::rawValue(HistoryRetention retention)
{
    switch (retention) {
    case HistoryRetention::Forever: return QStringLiteral("forever");
    case HistoryRetention::Days30: return QStringLiteral("days30");
    case HistoryRetention::Days7: return QStringLiteral("days7");
    case HistoryRetention::Never: return QStringLiteral("never");
    }
    return QStringLiteral("forever");
}

HistoryRetention HistoryRetentionSetting::fromRawValue(const QString& raw)
{
    if (raw == u"days30")
        return HistoryRetention::Days30;
    if (raw == u"days7")
        return HistoryRetention::Days7;
    if (raw == u"never")
        return HistoryRetention::Never;
    return HistoryRetention::Forever;
}

double HistoryRetentionSetting::maximumAge(HistoryRetention retention)
{
    switch (retention) {
    case HistoryRetention::Days30: return 2'592'000;
    case HistoryRetention::Days7: return 604'800;
    case HistoryRetention::Forever:
    case HistoryRetention::Never: return 0;
    }
    return 0;
}
