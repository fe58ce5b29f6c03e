#pragma once

#include <QString>

#include <optional>

// Adapts a dictation to the text just before the caret of the focused field: a leading space
// when it would otherwise stick to the previous word, and a lower-case first word when it
// continues a sentence ("…the plan, " + "The budget" → "the budget").
namespace InsertionContext {

inline constexpr double kQueryTimeout = 0.2;

// The character before the caret of the focused element, or nothing (no permission, caret at
// the start, any query failing). Blocks for up to 0.2 s per query: call it off the main thread.
std::optional<QString> precedingCharacter();

// `text` adapted to the character before it. Pure.
QString adapt(const QString& text, const std::optional<QString>& preceding);

}  // namespace InsertionContext
