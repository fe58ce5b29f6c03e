#pragma once

#include <QString>
#include <QStringList>

// User-perceived characters (extended grapheme clusters, as ICU's character break iterator finds
// them). Every limit and cut of user text counts in these units, so "👍🏽" or "é" written as e plus a
// combining accent is one character, and no cut ever splits one.
namespace Characters {

// The number of user-perceived characters in `text`.
int count(const QString& text);
// The first `n` characters of `text` (all of it when it is shorter).
QString prefix(const QString& text, int n);
// The last `n` characters of `text` (all of it when it is shorter).
QString suffix(const QString& text, int n);
// The longest prefix of at most `maxUnits` UTF-16 units that ends on a character boundary.
QString prefixWithinUnits(const QString& text, int maxUnits);
// The last character of `text`, or an empty string.
QString last(const QString& text);
// `text` cut into its characters, in order (empty for an empty text).
QStringList split(const QString& text);

}  // namespace Characters
