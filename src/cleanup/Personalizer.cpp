#include "cleanup/Personalizer.h"

#include "base/Characters.h"
#include "base/Regex.h"
#include "cleanup/CommonWords.h"
#include "cleanup/UnicodeText.h"

#include <algorithm>

namespace {

bool isWordCharacter(char32_t c)
{
    return UnicodeText::isLetter(c) || UnicodeText::isMark(c) || UnicodeText::isNumber(c);
}

// A pattern that can never match.
const QString kNothing = QStringLiteral("(?!)");

}  // namespace

Personalizer::Personalizer(QList<Term> dictionary, QList<Snippet> snippets)
    : m_dictionary(std::move(dictionary)), m_snippets(std::move(snippets))
{
}

QString Personalizer::normalize(const QString& text)
{
    const QString lower = text.toLower();
    QStringList pieces;
    QString current;
    const QString& separated = lower;
    for (qsizetype i = 0; i < separated.size();) {
        char32_t c = separated.at(i).unicode();
        qsizetype n = 1;
        if (separated.at(i).isHighSurrogate() && i + 1 < separated.size() && separated.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(separated.at(i), separated.at(i + 1));
            n = 2;
        }
        if (isWordCharacter(c)) {
            current.append(separated.mid(i, n));
        } else if (!current.isEmpty()) {
            pieces.append(current);
            current.clear();
        }
        i += n;
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces.join(u' ');
}

QString Personalizer::phrasePattern(const QString& phrase)
{
    const bool hasWord = !UnicodeText::filtered(phrase, [](char32_t c) {
                              return UnicodeText::isLetter(c) || UnicodeText::isNumber(c);
                          }).isEmpty();
    if (!hasWord)
        return kNothing;

    QStringList words;
    QString current;
    for (QChar c : phrase) {
        if (c.isSpace() || c == u'-') {
            if (!current.isEmpty())
                words.append(Regex::escape(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        words.append(Regex::escape(current));
    return QStringLiteral(R"((?<![\p{L}\p{N}]))") + words.join(QStringLiteral(R"([\s,.;:!?\-]+)"))
        + QStringLiteral(R"((?![\p{L}\p{N}]))");
}

QString Personalizer::token(int n)
{
    return QStringLiteral("\u27E6") + QString::number(n) + QStringLiteral("\u27E7");
}

QString Personalizer::expand(const QString& text, const QMap<QString, QString>& expansions)
{
    QString out = text;
    for (auto it = expansions.begin(); it != expansions.end(); ++it)
        out.replace(it.key(), it.value(), Qt::CaseSensitive);
    return out;
}

QString Personalizer::applyDictionary(const QString& text) const
{
    QString out = text;
    const auto replace = [&out](const QString& phrase, const QString& term) {
        const Regex pattern(phrasePattern(phrase), Regex::CaseInsensitive);
        if (pattern.contains(out))
            out = pattern.replaceAllLiteral(out, term);
    };
    for (const Term& entry : m_dictionary) {
        if (entry.heardAs) {
            for (const QString& piece : entry.heardAs->split(u',')) {
                const QString variant = UnicodeText::trimmed(
                    piece, [](char32_t c) { return UnicodeText::isWhitespace(c) && !UnicodeText::isLineBreak(c); });
                if (!variant.isEmpty())
                    replace(variant, entry.term);
            }
        }
        if (!CommonWords::set().contains(entry.term.toLower()))
            replace(entry.term, entry.term);
    }
    return out;
}

Personalizer::Marked Personalizer::markSnippets(const QString& text) const
{
    Marked marked;
    marked.text = text;

    const QString whole = normalize(text);
    if (!whole.isEmpty()) {
        for (const Snippet& snippet : m_snippets) {
            if (normalize(snippet.trigger) == whole) {
                marked.whole = snippet.expansion;
                return marked;
            }
        }
    }

    QList<Snippet> longestFirst = m_snippets;
    std::stable_sort(longestFirst.begin(), longestFirst.end(), [](const Snippet& a, const Snippet& b) {
        return Characters::count(a.trigger) > Characters::count(b.trigger);
    });
    for (const Snippet& snippet : longestFirst) {
        const Regex pattern(phrasePattern(snippet.trigger), Regex::CaseInsensitive);
        if (!pattern.contains(marked.text))
            continue;
        const QString placeholder = token(int(marked.expansions.size()) + 1);
        marked.expansions.insert(placeholder, snippet.expansion);
        marked.text = pattern.replaceAllLiteral(marked.text, placeholder);
    }
    return marked;
}

QStringList Personalizer::vocabulary() const
{
    QList<Term> byUse = m_dictionary;
    std::stable_sort(byUse.begin(), byUse.end(), [](const Term& a, const Term& b) { return a.useCount > b.useCount; });
    QStringList terms;
    for (const Term& entry : byUse)
        terms.append(entry.term);
    return terms;
}
