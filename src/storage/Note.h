#pragma once

#include <QHashFunctions>
#include <QString>

// A simple dictated note: a row of the table `note`. Synced by last change; deletion only sets
// `deleted`.
struct Note {
    QString id;
    QString text;
    double createdAt = 0;
    double updatedAt = 0;
    bool deleted = false;

    // The first non-empty line (not trimmed), cut to 60 characters; "New note" when there is none.
    QString title() const;

    bool operator==(const Note&) const = default;
};

inline size_t qHash(const Note& n, size_t seed = 0)
{
    return qHashMulti(seed, n.id, n.text, n.createdAt, n.updatedAt, n.deleted);
}
