#include "ui/RelativeDate.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

QString RelativeDate::named(double seconds, double now)
{
    const double delta = seconds - now;
    const double size = std::abs(delta);
    struct Step {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // The largest unit that fits at least once, as a whole number of it.
    static constexpr Step steps[] = {
        {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH}, {7 * 86400.0, UDAT_REL_UNIT_WEEK},
        {86400.0, UDAT_REL_UNIT_DAY},        {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
    };
    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const Step& step : steps) {
        if (size >= step.seconds) {
            amount = std::trunc(delta / step.seconds);
            unit = step.unit;
            break;
        }
    }
    if (unit == UDAT_REL_UNIT_SECOND)
        amount = 0;  // "now" for anything within the minute

    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status))
        formatter.format(amount, unit, text, status);
    if (U_FAILURE(status))
        return QStringLiteral("now");
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
