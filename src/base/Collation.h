#pragma once

#include <QString>

// Locale-aware, case-insensitive ordering of user words (dictionary terms, snippet triggers):
// "apple" < "Banana" < "cherry", accents ordered as the user's language orders them. Uses ICU's
// collator for the current locale at secondary strength (case differences ignored).
namespace Collation {

// Negative, zero or positive as `a` sorts before, together with, or after `b`.
int compareCaseInsensitive(const QString& a, const QString& b);
// The same over UTF-16 buffers (for the SQLite collation callback). Thread-safe.
int compareCaseInsensitive(const char16_t* a, int aLength, const char16_t* b, int bLength);

}  // namespace Collation
