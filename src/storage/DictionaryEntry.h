#pragma once

#include "storage/RecordHash.h"

#include <QString>

#include <optional>

// One personal-dictionary term: a row of the table `dictionaryEntry`. Synced by last change:
// deletion only sets `deleted`, so that other computers learn of it.
struct DictionaryEntry {
    QString id;
    QString term;                      // the spelling the user wants
    std::optional<QString> heardAs;    // how the recogniser writes it; variants joined by ", "
    QString source;                    // "manual" or "learned"
    double createdAt = 0;
    double updatedAt = 0;              // last change here or on the changing computer
    bool deleted = false;
    qint64 useCount = 0;               // kept and synced as it is; orders the vocabulary

    bool operator==(const DictionaryEntry&) const = default;
};

inline size_t qHash(const DictionaryEntry& e, size_t seed = 0)
{
    return qHashMulti(seed, e.id, e.term, qHash(e.heardAs), e.source, e.createdAt, e.updatedAt, e.deleted,
                      e.useCount);
}
