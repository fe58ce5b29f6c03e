#include "meetings/MeetingDates.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>

namespace {

QString format(double seconds, icu::DateFormat::EStyle dateStyle)
{
    const icu::Locale locale(QLocale().name().toLatin1().constData());
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(dateStyle, icu::DateFormat::kShort, locale));
    if (!formatter)
        return QString::number(qint64(seconds));
    icu::UnicodeString text;
    formatter->format(UDate(seconds * 1000.0), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

namespace MeetingDates {

QString abbreviated(double seconds)
{
    return format(seconds, icu::DateFormat::kMedium);
}

QString complete(double seconds)
{
    return format(seconds, icu::DateFormat::kFull);
}

}  // namespace MeetingDates
