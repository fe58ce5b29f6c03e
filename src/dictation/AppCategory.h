#pragma once

#include <QList>
#include <QString>

#include <optional>

// Where a dictation's text goes, as the styles and the clean-up prompt distinguish it. Stored by
// its raw value ("personal", "work", "email", "code", "other") in overrides and in the history.
//
// Header-only so that the clean-up, which is built before dictation, can use it.
enum class AppCategory { personal, work, email, code, other };

namespace AppCategories {

// Every category, in the order the styles screen lists them.
inline const QList<AppCategory>& all()
{
    static const QList<AppCategory> categories{AppCategory::personal, AppCategory::work, AppCategory::email,
                                               AppCategory::code, AppCategory::other};
    return categories;
}

inline QString rawValue(AppCategory category)
{
    switch (category) {
    case AppCategory::personal: return QStringLiteral("personal");
    case AppCategory::work: return QStringLiteral("work");
    case AppCategory::email: return QStringLiteral("email");
    case AppCategory::code: return QStringLiteral("code");
    case AppCategory::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

// The category whose raw value is exactly `raw`; any other text is not a category.
inline std::optional<AppCategory> fromRawValue(const QString& raw)
{
    for (AppCategory category : all()) {
        if (rawValue(category) == raw)
            return category;
    }
    return std::nullopt;
}

// The name shown to the user ("Code & terminals").
inline QString label(AppCategory category)
{
    switch (category) {
    case AppCategory::personal: return QStringLiteral("Personal messages");
    case AppCategory::work: return QStringLiteral("Work messages");
    case AppCategory::email: return QStringLiteral("Email");
    case AppCategory::code: return QStringLiteral("Code & terminals");
    case AppCategory::other: return QStringLiteral("Everything else");
    }
    return QStringLiteral("Everything else");
}

}  // namespace AppCategories
