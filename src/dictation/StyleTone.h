#pragma once

#include <QString>

#include <optional>

// How formal the cleaned text should read. Stored per category under "styles.tone.<category>"
// by its raw value ("formal", "casual", "veryCasual").
//
// Header-only so that the clean-up, which is built before dictation, can use it.
enum class StyleTone { formal, casual, veryCasual };

namespace StyleTones {

inline QString rawValue(StyleTone tone)
{
    switch (tone) {
    case StyleTone::formal: return QStringLiteral("formal");
    case StyleTone::casual: return QStringLiteral("casual");
    case StyleTone::veryCasual: return QStringLiteral("veryCasual");
    }
    return QStringLiteral("formal");
}

// The tone whose raw value is exactly `raw`; any other text is not a tone.
inline std::optional<StyleTone> fromRawValue(const QString& raw)
{
    if (raw == QLatin1String("formal"))
        return StyleTone::formal;
    if (raw == QLatin1String("casual"))
        return StyleTone::casual;
    if (raw == QLatin1String("veryCasual"))
        return StyleTone::veryCasual;
    return std::nullopt;
}

}  // namespace StyleTones
