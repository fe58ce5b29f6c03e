#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class SettingsStore;

// The settings that follow the user between computers: exactly 21 keys of the settings store
// (styles, clean-up, Command Mode, languages, retention, sounds, flow bar, ducking). No other key
// is ever written to a sync file or taken from one: audio devices, shortcuts, keys and sync's own
// state stay on each computer.
//
// In a sync file every value is text: truth values as "1"/"0", the language list joined with
// U+001F, the per-application styles as a compact JSON object. Main thread only (the store is).
namespace SyncedSettings {

// The 21 keys, in a fixed order.
const QStringList& keys();
bool isSynced(const QString& key);
// Values longer than this many characters are never applied.
constexpr int kMaxValueLength = 4000;

// The synced keys that have a stored value in `store`, each encoded as text. A per-application
// styles value that is not a map of texts is left out.
QMap<QString, QString> current(const SettingsStore& store);

// Stores another computer's values: keys outside the 21 and over-long values are dropped, every
// other value is decoded and stored; keys absent from `values` keep their local value.
void apply(const QMap<QString, QString>& values, SettingsStore& store);

}  // namespace SyncedSettings
