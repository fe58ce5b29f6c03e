#include "dictation/SeenApps.h"

#include "base/Collation.h"
#include "base/SettingsStore.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString kKey = QStringLiteral("styles.seenApps");

}  // namespace

bool SeenApps::isOwnIdentity(const QString& bundleID)
{
    const QString id = bundleID.toLower();
    return id == QLatin1String("com.halvren.corvane") || id == QLatin1String("tavlo")
        || (!QCoreApplication::applicationName().isEmpty() && id == QCoreApplication::applicationName().toLower());
}

void SeenApps::record(const AppContext& context)
{
    if (context.bundleID.isEmpty() || isOwnIdentity(context.bundleID))
        return;
    SettingsStore& settings = SettingsStore::shared();
    QVariantMap seen = settings.dictionary(kKey);
    if (seen.contains(context.bundleID))
        return;
    seen.insert(context.bundleID, context.appName);
    settings.set(kKey, seen);
}

QList<SeenApps::App> SeenApps::all()
{
    QList<App> apps;
    const QVariantMap seen = SettingsStore::shared().dictionary(kKey);
    for (auto it = seen.begin(); it != seen.end(); ++it)
        apps.append(App{it.key(), it.value().toString()});
    std::stable_sort(apps.begin(), apps.end(), [](const App& a, const App& b) {
        return Collation::compareCaseInsensitive(a.name, b.name) < 0;
    });
    return apps;
}
