#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <type_traits>

// Applies the user's personal dictionary and snippets to one dictation: rewrites misheard
// variants and wrongly written terms into the user's spelling, and marks snippet triggers with
// placeholder tokens ("⟦1⟧", "⟦2⟧" …) that survive clean-up and are expanded afterwards, or finds
// that the whole dictation is one trigger. It also gives the terms that prime the recogniser.
//
// A Personalizer is a plain value over a snapshot of the store's lists, taken when a dictation is
// processed; it never writes anything. Every operation is pure and may run on any thread.
class Personalizer {
public:
    // The parts of a dictionary entry that the personaliser reads.
    struct Term {
        QString term;
        std::optional<QString> heardAs;  // comma-separated variants
        qint64 useCount = 0;
    };
    // The parts of a snippet that the personaliser reads.
    struct Snippet {
        QString trigger;
        QString expansion;
    };
    struct Marked {
        QString text;                    // the dictation with each matched trigger replaced by its token
        QMap<QString, QString> expansions;  // token → expansion
        std::optional<QString> whole;    // the expansion when the whole dictation is one trigger
    };

    Personalizer() = default;
    // `dictionary` in the store's order (by term), `snippets` in the store's order (by trigger).
    Personalizer(QList<Term> dictionary, QList<Snippet> snippets);

    // Builds one from any record lists with the fields term / heardAs / useCount and trigger /
    // expansion (the store's DictionaryEntry and Snippet records).
    template<typename Entries, typename Snippets>
    static Personalizer from(const Entries& entries, const Snippets& snippets)
    {
        QList<Term> terms;
        for (const auto& e : entries)
            terms.append(Term{e.term, optionalText(e.heardAs), qint64(e.useCount)});
        QList<Snippet> triggers;
        for (const auto& s : snippets)
            triggers.append(Snippet{s.trigger, s.expansion});
        return Personalizer(std::move(terms), std::move(triggers));
    }

    // The comparison form of a phrase: lower-cased, cut at every character that is not a letter,
    // combining mark or digit, pieces joined by single spaces. Phrases that differ only in case,
    // punctuation or spacing compare equal.
    static QString normalize(const QString& text);
    // The ICU pattern (to be used case-insensitively) that finds `phrase` as whole words, with any
    // run of spaces and punctuation between its words. A phrase without a letter or digit gives a
    // pattern that matches nothing: it could otherwise match the empty string everywhere.
    static QString phrasePattern(const QString& phrase);
    // Replaces every placeholder token with its expansion, literally.
    static QString expand(const QString& text, const QMap<QString, QString>& expansions);
    // "⟦n⟧".
    static QString token(int n);

    QString applyDictionary(const QString& text) const;
    Marked markSnippets(const QString& text) const;
    // Every term, most used first; equal use counts keep the dictionary's order.
    QStringList vocabulary() const;

    const QList<Term>& dictionary() const { return m_dictionary; }
    const QList<Snippet>& snippets() const { return m_snippets; }

private:
    static std::optional<QString> optionalText(const std::optional<QString>& s) { return s; }
    static std::optional<QString> optionalText(const QString& s)
    {
        return s.isNull() ? std::nullopt : std::optional<QString>(s);
    }

    QList<Term> m_dictionary;
    QList<Snippet> m_snippets;
};
