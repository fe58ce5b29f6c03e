/*
 * Counts and cuts text by user-perceived characters, using an ICU character break iterator laid
 * over the QString's UTF-16 without copying it. Each function makes its own iterator; when ICU
 * cannot make one, it falls back to UTF-16 units. ICU's boundary offsets are UTF-16 indexes, so
 * they go straight into left(), right() and mid().
 */
#include "base/Characters.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

std::unique_ptr<icu::BreakIterator> characterIterator(const QString& text, icu::UnicodeString& holder)
{
    // A read-only alias of the QString's buffer: `text` and `holder` must outlive the returned
    // iterator.
    holder.setTo(false, reinterpret_cast<const char16_t*>(text.utf16()), text.size());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it)
        return nullptr;
    it->setText(holder);
    return it;
}

}  // namespace

int Characters::count(const QString& text)
{
    if (text.isEmpty())
        return 0;
    icu::UnicodeString holder;
    auto it = characterIterator(text, holder);
    if (!it)
        return int(text.size());
    int n = 0;
    // Counts the boundaries after the first: "e" followed by a combining accent is one character.
    it->first();
    while (it->next() != icu::BreakIterator::DONE)
        ++n;
    return n;
}

QString Characters::prefix(const QString& text, int n)
{
    if (n <= 0)
        return {};
    icu::UnicodeString holder;
    auto it = characterIterator(text, holder);
    if (!it)
        return text.left(n);
    int end = it->first();
    for (int i = 0; i < n; ++i) {
        const int next = it->next();
        // Fewer than `n` characters: the whole text.
        if (next == icu::BreakIterator::DONE)
            return text;
        end = next;
    }
    return text.left(end);
}

QString Characters::suffix(const QString& text, int n)
{
    if (n <= 0)
        return {};
    icu::UnicodeString holder;
    auto it = characterIterator(text, holder);
    if (!it)
        return text.right(n);
    // Walks back from the end, one character per step.
    int start = it->last();
    for (int i = 0; i < n; ++i) {
        const int prev = it->previous();
        if (prev == icu::BreakIterator::DONE)
            return text;
        start = prev;
    }
    return text.mid(start);
}

QString Characters::prefixWithinUnits(const QString& text, int maxUnits)
{
    if (maxUnits <= 0)
        return {};
    // Text already within the limit is returned without iterating.
    if (text.size() <= maxUnits)
        return text;
    icu::UnicodeString holder;
    auto it = characterIterator(text, holder);
    if (!it)
        return text.left(maxUnits);
    // Walk the boundaries: offsets inside a surrogate pair confuse preceding().
    int end = it->first();
    // E.g. "a", an emoji of two units, "b" with maxUnits 2: the boundaries are 1, 3, 4; 3 > 2
    // stops the walk, giving "a".
    for (int next = it->next(); next != icu::BreakIterator::DONE && next <= maxUnits; next = it->next())
        end = next;
    return text.left(end);
}

QString Characters::last(const QString& text)
{
    return suffix(text, 1);
}

QStringList Characters::split(const QString& text)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    icu::UnicodeString holder;
    auto it = characterIterator(text, holder);
    if (!it) {
        // Without ICU, each UTF-16 unit becomes an item, so a surrogate pair is split in two.
        for (QChar c : text)
            out.append(QString(c));
        return out;
    }
    int start = it->first();
    for (int end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) {
        out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}
