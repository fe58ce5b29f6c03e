#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

// Hashing of optional text fields, so records can be hashed on all their fields.
inline size_t qHash(const std::optional<QString>& value, size_t seed = 0)
{
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}
