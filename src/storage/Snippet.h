#pragma once

#include <QHashFunctions>
#include <QString>

// A spoken trigger phrase and the text it expands to: a row of the table `snippet`. Synced by
// last change; deletion only sets `deleted`.
struct Snippet {
    // Limits applied whenever a snippet is saved, in user-perceived characters.
    static constexpr int maxTriggerLength = 60;
    static constexpr int maxExpansionLength = 4000;

    QString id;
    QString trigger;       // at most 60 characters, trimmed
    QString expansion;     // at most 4000 characters
    double createdAt = 0;
    double updatedAt = 0;
    bool deleted = false;

    bool operator==(const Snippet&) const = default;
};

inline size_t qHash(const Snippet& s, size_t seed = 0)
{
    return qHashMulti(seed, s.id, s.trigger, s.expansion, s.createdAt, s.updatedAt, s.deleted);
}
