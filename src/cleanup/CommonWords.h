#pragma once

#include <QSet>
#include <QString>

// Everyday English words that carry no spelling of their own: a sentence start made of one of
// them may be lower-cased in a very casual tone, a dictionary term that is one of them is not
// forced onto every occurrence, and a correction that only touches them is not learned.
//
// The set is built once, on first use, and is safe to read from any thread.
namespace CommonWords {

// The lower-case words (154 of them).
const QSet<QString>& set();
// Whether `word`, lower-cased, is one of them.
bool contains(const QString& word);

}  // namespace CommonWords
