#pragma once

#include <QString>

#include <functional>

class SettingsStore;
class SingleInstance;

// The move from the product's earlier name, Corvane. Its data folder, settings and database keep
// the old name, and Linux has no application bundle to rename, so what remains is the
// single-instance rule and a one-time announcement.
namespace BrandMigration {

// The product's tagline, as the announcement ends with it (lower-cased).
inline const QString kTagline = QStringLiteral("Private voice dictation that stays on your computer");

// Applies the single-instance rule. Returns true when this launch must not start (another Tavlo
// runs and was asked to open its window). A relaunch after an update (SingleInstance's relaunch
// variable set) first waits for the old process to end.
bool run(SingleInstance& instance);

// Once ever: marks "brand.tavloAnnounced", and when an earlier version had run
// ("updates.lastRunVersion" holds a string) shows "Corvane is now Tavlo — " and the tagline in
// lower case through `flash` for 6 seconds.
void announceNewName(SettingsStore& store, const std::function<void(const QString& text, double seconds)>& flash);

}  // namespace BrandMigration
