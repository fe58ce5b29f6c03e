#include "base/Regex.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>

namespace {

icu::UnicodeString toIcu(const QString& s)
{
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

}  // namespace

Regex::Regex(const QString& pattern, int options)
{
    uint32_t flags = 0;
    if (options & CaseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & MultiLine)
        flags |= UREGEX_MULTILINE;
    if (options & DotAll)
        flags |= UREGEX_DOTALL;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    m_pattern.reset(icu::RegexPattern::compile(toIcu(pattern), flags, parseError, status));
    if (U_FAILURE(status)) {
        m_pattern.reset();
        m_error = QStringLiteral("%1 at offset %2").arg(QString::fromLatin1(u_errorName(status))).arg(parseError.offset);
    }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::matches(const QString& text) const
{
    if (!m_pattern)
        return false;
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(input, status));
    if (U_FAILURE(status))
        return false;
    const bool result = m->matches(status);
    return U_SUCCESS(status) && result;
}

bool Regex::contains(const QString& text) const
{
    return findFirst(text).start >= 0;
}

QList<Regex::Match> Regex::findAll(const QString& text) const
{
    QList<Match> out;
    if (!m_pattern)
        return out;
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(input, status));
    if (U_FAILURE(status))
        return out;
    while (m->find(status) && U_SUCCESS(status)) {
        Match match;
        match.start = m->start(status);
        match.length = m->end(status) - match.start;
        for (int g = 0; g <= m->groupCount(); ++g) {
            const int32_t s = m->start(g, status);
            if (s < 0)
                match.groups.append(QString());
            else
                match.groups.append(fromIcu(m->group(g, status)));
        }
        out.append(match);
    }
    return out;
}

Regex::Match Regex::findFirst(const QString& text) const
{
    if (!m_pattern)
        return {};
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(input, status));
    Match match;
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status))
        return match;
    match.start = m->start(status);
    match.length = m->end(status) - match.start;
    for (int g = 0; g <= m->groupCount(); ++g) {
        if (m->start(g, status) < 0)
            match.groups.append(QString());
        else
            match.groups.append(fromIcu(m->group(g, status)));
    }
    return match;
}

QString Regex::replaceAllLiteral(const QString& text, const QString& replacement) const
{
    return replaceAllTemplate(text, escapeReplacement(replacement));
}

QString Regex::replaceAllTemplate(const QString& text, const QString& replacementTemplate) const
{
    if (!m_pattern)
        return text;
    const icu::UnicodeString input = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(m_pattern->matcher(input, status));
    if (U_FAILURE(status))
        return text;
    const icu::UnicodeString result = m->replaceAll(toIcu(replacementTemplate), status);
    return U_FAILURE(status) ? text : fromIcu(result);
}

QString Regex::escape(const QString& text)
{
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (c.isLetterOrNumber() || c.isSurrogate() || c.isMark() || (c.unicode() > 0x7f && !c.isSpace()))
            out.append(c);
        else if (c == u'\n')
            out.append(QStringLiteral("\\n"));
        else if (c == u'\t')
            out.append(QStringLiteral("\\t"));
        else if (c == u'\r')
            out.append(QStringLiteral("\\r"));
        else if (c.unicode() < 0x20 || c.unicode() > 0x7f)
            out.append(QStringLiteral("\\x{%1}").arg(c.unicode(), 0, 16));
        else {
            out.append(u'\\');
            out.append(c);
        }
    }
    return out;
}

QString Regex::escapeReplacement(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == u'\\' || c == u'$')
            out.append(u'\\');
        out.append(c);
    }
    return out;
}
