#pragma once

#include <QList>
#include <QString>

#include <memory>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

// An ICU regular expression, compiled once. Patterns are ICU syntax as written in the text
// rules: inline flags, look-around, back-references and Unicode property classes all work.
//
// A Regex is immutable after construction and may be shared between threads; each call makes
// its own matcher.
class Regex {
public:
    enum Option { None = 0, CaseInsensitive = 1, MultiLine = 2, DotAll = 4 };

    explicit Regex(const QString& pattern, int options = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // False when the pattern did not compile; every operation then finds nothing.
    bool isValid() const { return m_pattern != nullptr; }
    QString error() const { return m_error; }

    struct Match {
        qsizetype start = -1;   // UTF-16 offset
        qsizetype length = 0;
        QList<QString> groups;  // group 0 is the whole match; an unmatched group is a null string
        QString text() const { return groups.isEmpty() ? QString() : groups.first(); }
    };

    bool matches(const QString& text) const;           // the whole text matches
    bool contains(const QString& text) const;          // some part matches
    QList<Match> findAll(const QString& text) const;
    Match findFirst(const QString& text) const;        // start == -1 when none

    // Replaces every match with `replacement` taken literally ("$1" and "\" stay as they are).
    QString replaceAllLiteral(const QString& text, const QString& replacement) const;
    // Replaces every match with a template in which "$n" names group n and "\" escapes.
    QString replaceAllTemplate(const QString& text, const QString& replacementTemplate) const;

    // `text` as a pattern that matches exactly it: every character other than a letter, digit or
    // white space is escaped one by one, so "C++" or "node.js" match literally.
    static QString escape(const QString& text);
    // `text` as a replacement template that inserts exactly it.
    static QString escapeReplacement(const QString& text);

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
    QString m_error;
};
