#pragma once

#include <QByteArray>
#include <QJsonValue>

// JSON text with the keys of every object in ascending order (code-unit order, which is byte
// order for the ASCII keys we write). Strings are UTF-8 with only '"', '\' and control characters
// escaped; "/" and non-ASCII characters are written as they are. Whole numbers are written without
// a fraction.
namespace Json {

// One line, no spaces: the sync files.
QByteArray compact(const QJsonValue& value);
// Two-space indentation, one key or element per line, "key" : value: the export.
QByteArray pretty(const QJsonValue& value);

}  // namespace Json
