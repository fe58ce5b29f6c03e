#include "app/BrandMigration.h"

#include "app/SingleInstance.h"
#include "base/Log.h"
#include "base/SettingsStore.h"

namespace {
// How long a relaunched process waits for the one it replaces to quit.
constexpr double kRelaunchWaitSeconds = 30;
}  // namespace

bool BrandMigration::run(SingleInstance& instance)
{
    const bool relaunch = qEnvironmentVariableIsSet(SingleInstance::kRelaunchVariable);
    qunsetenv(SingleInstance::kRelaunchVariable);  // not inherited by what we start later
    switch (instance.acquire(relaunch ? kRelaunchWaitSeconds : 0)) {
    case SingleInstance::Outcome::primary:
    case SingleInstance::Outcome::unavailable:
        return false;
    case SingleInstance::Outcome::forwarded:
        return true;
    case SingleInstance::Outcome::busy:
        Log::line(QStringLiteral("another Tavlo is running but does not answer; not starting a second one"));
        return true;
    }
    return false;
}

void BrandMigration::announceNewName(SettingsStore& store,
                                     const std::function<void(const QString& text, double seconds)>& flash)
{
    const QString announced = QStringLiteral("brand.tavloAnnounced");
    if (store.boolean(announced))
        return;
    store.set(announced, true);
    if (store.isString(QStringLiteral("updates.lastRunVersion")) && flash)
        flash(QStringLiteral("Corvane is now Tavlo — ") + kTagline.toLower(), 6);
}
