#pragma once

#include "base/SettingsStore.h"
#include "dictation/AppCategory.h"
#include "dictation/StyleTone.h"

// The user's writing style per category and the developer-mode switch, read from the settings at
// every use so that a change from the styles screen or from sync applies to the next dictation.
//
// Keys: "styles.tone.<category raw value>" (a tone's raw value) and "styles.developerMode" (Bool).
// Main thread only, like the settings store. Header-only so that the clean-up can use it.
namespace StyleSettings {

inline QString toneKey(AppCategory category)
{
    return QStringLiteral("styles.tone.") + AppCategories::rawValue(category);
}

// Casual for messages, formal for e-mail, code and everything else.
inline StyleTone defaultTone(AppCategory category)
{
    switch (category) {
    case AppCategory::personal:
    case AppCategory::work: return StyleTone::casual;
    case AppCategory::email:
    case AppCategory::code:
    case AppCategory::other: return StyleTone::formal;
    }
    return StyleTone::formal;
}

// The stored tone, or the category's default when nothing valid is stored.
inline StyleTone tone(AppCategory category, const SettingsStore& settings = SettingsStore::shared())
{
    const QString key = toneKey(category);
    if (settings.isString(key)) {
        if (auto stored = StyleTones::fromRawValue(settings.string(key)))
            return *stored;
    }
    return defaultTone(category);
}

inline void setTone(StyleTone tone, AppCategory category, SettingsStore& settings = SettingsStore::shared())
{
    settings.set(toneKey(category), StyleTones::rawValue(tone));
}

// Whether code editors and terminals get their special treatment; on unless a Bool says off.
inline bool developerMode(const SettingsStore& settings = SettingsStore::shared())
{
    const QString key = QStringLiteral("styles.developerMode");
    return settings.isBool(key) ? settings.boolean(key) : true;
}

}  // namespace StyleSettings
