#include "cleanup/RuleCleaner.h"

#include "base/Characters.h"
#include "base/Regex.h"
#include "cleanup/CommonWords.h"
#include "cleanup/UnicodeText.h"

#include <QStringList>

namespace {

bool isSentenceEnd(const QString& ch)
{
    return ch == u"." || ch == u"!" || ch == u"?";
}

bool isOpeningMark(const QString& ch)
{
    return ch == u"\"" || ch == u"'" || ch == u"\u201C" || ch == u"\u2018" || ch == u"(";
}

bool hasLineBreak(const QString& text)
{
    for (QChar c : text) {
        if (UnicodeText::isLineBreak(c.unicode()))
            return true;
    }
    return false;
}

QString trimSpacesAndTabs(const QString& text)
{
    return UnicodeText::trimmed(text, [](char32_t c) { return c == u' ' || c == u'\t'; });
}

bool endsWithSingleFullStop(const QString& text)
{
    return text.endsWith(u'.') && !text.endsWith(QStringLiteral("..."));
}

// Splits at `separators`, dropping empty pieces.
int pieceCount(const QString& text, const QString& separators)
{
    int count = 0;
    bool inPiece = false;
    for (QChar c : text) {
        if (separators.contains(c)) {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++count;
        }
    }
    return count;
}

bool isShortMessage(const QString& text)
{
    return pieceCount(text, QStringLiteral(".!?")) <= 3;
}

// Lower-cases common words at sentence starts for the very casual tone, keeping "I", acronyms
// and names. Only the text's start and starts after a space are looked at.
QString lowercaseSentenceStarts(const QString& text)
{
    QStringList pieces = text.split(u' ');
    bool atSentenceStart = true;
    for (QString& piece : pieces) {
        if (piece.isEmpty()) {
            atSentenceStart = false;
            continue;
        }
        const QStringList characters = Characters::split(piece);
        if (atSentenceStart && UnicodeText::isUpperCase(characters.first())) {
            const QString word = UnicodeText::filtered(piece, [](char32_t c) { return UnicodeText::isLetter(c); });
            const bool isPronoun = word == u"I";
            const bool isAcronym = Characters::count(word) >= 2 && word == word.toUpper();
            if (!isPronoun && !isAcronym && CommonWords::set().contains(word.toLower()))
                piece = characters.first().toLower() + piece.mid(characters.first().size());
        }
        const QString last = characters.last();
        atSentenceStart = isSentenceEnd(last) || UnicodeText::isLineBreak(last);
    }
    return pieces.join(u' ');
}

}  // namespace

RuleCleaner::VoiceCommandResult RuleCleaner::applyVoiceCommands(const QString& raw)
{
    static const Regex pressEnter(QStringLiteral(R"([\s,.;:!?]*\b(?:and\s+)?press\s+(?:enter|return)\b[\s.!?]*$)"),
                                  Regex::CaseInsensitive);
    static const Regex scratchThat(QStringLiteral(R"([\s,.;:!?]*\bscratch that\b[\s,.;:!?]*)"), Regex::CaseInsensitive);
    static const Regex newParagraph(QStringLiteral(R"([\s,;:]*\bnew paragraph\b[\s,.;:]*)"), Regex::CaseInsensitive);
    static const Regex newLine(QStringLiteral(R"([\s,;:]*\bnew line\b[\s,.;:]*)"), Regex::CaseInsensitive);

    VoiceCommandResult result;
    QString text = raw;

    const Regex::Match enter = pressEnter.findFirst(text);
    if (enter.start >= 0) {
        text.remove(enter.start, enter.length);
        result.commands.pressEnter = true;
    }

    for (Regex::Match m = scratchThat.findFirst(text); m.start >= 0; m = scratchThat.findFirst(text)) {
        const QString before = text.left(m.start);
        const QString after = text.mid(m.start + m.length);
        qsizetype keep = before.size();
        while (keep > 0) {
            const QChar c = before.at(keep - 1);
            if (c == u'.' || c == u'!' || c == u'?' || UnicodeText::isLineBreak(c.unicode()))
                break;
            --keep;
        }
        const QString kept = before.left(keep);
        text = kept.isEmpty() ? after : kept + u' ' + after;
    }

    text = newParagraph.replaceAllLiteral(text, QStringLiteral("\n\n"));
    text = newLine.replaceAllLiteral(text, QStringLiteral("\n"));
    result.text = trimSpacesAndTabs(text);
    return result;
}

QString RuleCleaner::clean(const QString& text)
{
    static const Regex fillers(
        QStringLiteral(R"((?i)(^|[\s,])(?:u+m+|u+h+|uhm|erm|e+r+|a+h+|h+m+|m+h*m+)(?=[\s,.!?]|$)[,]?)"));
    static const Regex stutters(
        QStringLiteral(R"((?i)\b(i|a|the|to|and|but|so|we|you|it|is|that|of|in|my|on|for)(?:[\s,]+\1\b)+)"));
    static const Regex spaceBeforePunctuation(QStringLiteral(R"([ \t]+([,.;:!?]))"));
    static const Regex commaBeforeEnd(QStringLiteral(R"(,\s*([.!?]))"));
    static const Regex repeatedPunctuation(QStringLiteral(R"(([,.;:!?])\1+)"));
    static const Regex spaceRuns(QStringLiteral(R"([ \t]{2,})"));
    static const Regex spacesAroundLineBreak(QStringLiteral(R"( *\n *)"));
    static const Regex pronounI(QStringLiteral(R"(\bi\b(?=['’ ,.!?]|$))"));

    QString out = fillers.replaceAllTemplate(text, QStringLiteral("$1"));
    out = stutters.replaceAllTemplate(out, QStringLiteral("$1"));
    out = spaceBeforePunctuation.replaceAllTemplate(out, QStringLiteral("$1"));
    out = commaBeforeEnd.replaceAllTemplate(out, QStringLiteral("$1"));
    out = repeatedPunctuation.replaceAllTemplate(out, QStringLiteral("$1"));
    out = spaceRuns.replaceAllLiteral(out, QStringLiteral(" "));
    out = spacesAroundLineBreak.replaceAllLiteral(out, QStringLiteral("\n"));
    out = UnicodeText::trimmed(out, [](char32_t c) { return c == u' ' || c == u','; });
    out = capitaliseSentences(out);
    return pronounI.replaceAllLiteral(out, QStringLiteral("I"));
}

QString RuleCleaner::capitaliseSentences(const QString& text)
{
    const QStringList characters = Characters::split(text);
    QString out;
    out.reserve(text.size());
    bool capitaliseNext = true;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const QString& ch = characters.at(i);
        if (capitaliseNext && UnicodeText::isLetter(ch)) {
            out.append(ch.toUpper());
            capitaliseNext = false;
            continue;
        }
        out.append(ch);
        if (UnicodeText::isLineBreak(ch)) {
            capitaliseNext = true;
        } else if (isSentenceEnd(ch)) {
            // A full stop inside a word ("node.js", "e.g.", "example.com") ends no sentence.
            capitaliseNext = i + 1 == characters.size() || UnicodeText::isWhitespace(characters.at(i + 1));
        } else if (!UnicodeText::isWhitespace(ch)) {
            capitaliseNext = capitaliseNext && isOpeningMark(ch);
        }
    }
    return out;
}

QString RuleCleaner::applyTone(const QString& text, StyleTone tone)
{
    QString out = text.trimmed();
    if (out.isEmpty())
        return out;

    if (tone == StyleTone::veryCasual) {
        out = lowercaseSentenceStarts(out);
        if (endsWithSingleFullStop(out))
            out.chop(1);
        return out;
    }

    out = capitaliseSentences(out);
    if (tone == StyleTone::casual) {
        if (!hasLineBreak(out) && isShortMessage(out) && endsWithSingleFullStop(out))
            out.chop(1);
    } else if (tone == StyleTone::formal) {
        const QString last = Characters::last(out);
        const bool endsInWord = UnicodeText::isLetter(last) || UnicodeText::isNumber(last);
        if (endsInWord && !hasLineBreak(out) && pieceCount(out, QStringLiteral(" ")) >= 3)
            out.append(u'.');
    }
    return out;
}
