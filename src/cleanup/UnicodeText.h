#pragma once

#include <QString>

// Unicode properties of characters as the text rules name them ("a letter", "upper-case",
// "white space", "punctuation"). A character given as text (one user-perceived character) has the
// properties of its first code point, so "é" written with a combining accent is a letter.
namespace UnicodeText {

// The first code point of `text`, or 0 when it is empty.
char32_t firstCodePoint(const QString& text);

bool isLetter(char32_t c);        // general category L
bool isNumber(char32_t c);        // general category N
bool isMark(char32_t c);          // general category M
bool isPunctuation(char32_t c);   // general category P
bool isUpperCase(char32_t c);     // the Uppercase property
bool isWhitespace(char32_t c);    // the White_Space property (line breaks included)
bool isLineBreak(char32_t c);     // \n, \r, U+2028, U+2029

inline bool isLetter(const QString& ch) { return isLetter(firstCodePoint(ch)); }
inline bool isNumber(const QString& ch) { return isNumber(firstCodePoint(ch)); }
inline bool isUpperCase(const QString& ch) { return isUpperCase(firstCodePoint(ch)); }
inline bool isWhitespace(const QString& ch) { return isWhitespace(firstCodePoint(ch)); }
inline bool isLineBreak(const QString& ch) { return isLineBreak(firstCodePoint(ch)); }

// `text` with `keep` deciding code point by code point what stays.
template<typename Keep>
QString filtered(const QString& text, Keep keep)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype n = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            n = 2;
        }
        if (keep(c))
            out.append(text.mid(i, n));
        i += n;
    }
    return out;
}

// Trims from both ends the code points for which `strip` is true.
template<typename Strip>
QString trimmed(const QString& text, Strip strip)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end) {
        char32_t c = text.at(start).unicode();
        qsizetype n = 1;
        if (text.at(start).isHighSurrogate() && start + 1 < end && text.at(start + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(start), text.at(start + 1));
            n = 2;
        }
        if (!strip(c))
            break;
        start += n;
    }
    while (end > start) {
        char32_t c = text.at(end - 1).unicode();
        qsizetype n = 1;
        if (text.at(end - 1).isLowSurrogate() && end - 2 >= start && text.at(end - 2).isHighSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(end - 2), text.at(end - 1));
            n = 2;
        }
        if (!strip(c))
            break;
        end -= n;
    }
    return text.mid(start, end - start);
}

}  // namespace UnicodeText
