#include "dictation/InsertionContext.h"

#include "base/Characters.h"
#include "cleanup/CommonWords.h"
#include "cleanup/UnicodeText.h"
#include "platform/Platform.h"

namespace {

bool isIn(const QString& ch, std::initializer_list<const char16_t*> set)
{
    for (const char16_t* member : set) {
        if (ch == QStringView(member))
            return true;
    }
    return false;
}

}  // namespace

std::optional<QString> InsertionContext::precedingCharacter()
{
    Accessibility* accessibility = Platform::current().accessibility;
    if (!accessibility || !accessibility->isTrusted())
        return std::nullopt;
    const ElementPtr element = accessibility->focusedElement(kQueryTimeout);
    // Password fields are never read, even from a backend that would answer.
    if (!element || element->role() == QLatin1String("AXSecureTextField"))
        return std::nullopt;
    const std::optional<TextRange> range = element->selectedRange();
    if (!range || range->location <= 0)
        return std::nullopt;

    const qsizetype before = range->location - 1;
    if (const auto piece = element->stringForRange({before, 1}); piece && !piece->isEmpty())
        return Characters::last(*piece);

    const std::optional<QString> value = element->value();
    if (!value || before >= value->size())
        return std::nullopt;
    // One UTF-16 unit, or the whole code point when the caret follows a surrogate pair.
    if (value->at(before).isLowSurrogate() && before > 0 && value->at(before - 1).isHighSurrogate())
        return value->mid(before - 1, 2);
    return value->mid(before, 1);
}

QString InsertionContext::adapt(const QString& text, const std::optional<QString>& preceding)
{
    if (!preceding || preceding->isEmpty() || text.isEmpty())
        return text;
    const QString& before = *preceding;
    QString out = text;

    const bool continuesSentence =
        UnicodeText::isLetter(before) || UnicodeText::isNumber(before) || before == u"," || before == u";";
    if (continuesSentence && UnicodeText::isUpperCase(text)) {
        qsizetype end = 0;
        while (end < text.size()) {
            const QChar c = text.at(end);
            if (c == u'\'') {
                ++end;
                continue;
            }
            char32_t cp = c.unicode();
            qsizetype n = 1;
            if (c.isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(c, text.at(end + 1));
                n = 2;
            }
            if (!UnicodeText::isLetter(cp))
                break;
            end += n;
        }
        const QString word = text.left(end);
        const bool isPronoun = word == u"I" || word.startsWith(QStringLiteral("I'"));
        if (!isPronoun && CommonWords::contains(word)) {
            const QString first = Characters::prefix(text, 1);
            out = first.toLower() + text.mid(first.size());
        }
    }

    const bool noSpaceAfter = UnicodeText::isWhitespace(before) || before == u"@"
        || isIn(before, {u"(", u"[", u"{", u"\"", u"'", u"\u201C", u"\u2018", u"/", u"-", u"#"});
    if (noSpaceAfter)
        return out;
    const QString first = Characters::prefix(out, 1);
    if (isIn(first, {u",", u".", u";", u":", u"!", u"?", u")"}))
        return out;
    return u' ' + out;
}
