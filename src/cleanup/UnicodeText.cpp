#include "cleanup/UnicodeText.h"

#include <unicode/uchar.h>

char32_t UnicodeText::firstCodePoint(const QString& text)
{
    if (text.isEmpty())
        return 0;
    if (text.at(0).isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

bool UnicodeText::isLetter(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0;
}

bool UnicodeText::isNumber(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_N_MASK) != 0;
}

bool UnicodeText::isMark(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
}

bool UnicodeText::isPunctuation(char32_t c)
{
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_P_MASK) != 0;
}

bool UnicodeText::isUpperCase(char32_t c)
{
    return u_isUUppercase(UChar32(c));
}

bool UnicodeText::isWhitespace(char32_t c)
{
    return u_isUWhiteSpace(UChar32(c));
}

bool UnicodeText::isLineBreak(char32_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}
