#include "base/TimeText.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

namespace {

qint64 floorMillis(double seconds)
{
    // A tiny epsilon absorbs binary representation error (x.750 stored as x.7499999…).
    return qint64(std::floor(seconds * 1000.0 + 1e-6));
}

bool digits(const QString& s, int from, int count)
{
    for (int i = from; i < from + count; ++i) {
        if (i >= s.size() || s[i] < u'0' || s[i] > u'9')
            return false;
    }
    return true;
}

int number(const QString& s, int from, int count)
{
    return QStringView(s).mid(from, count).toInt();
}

std::optional<double> parseFields(const QString& s, QChar separator, bool millis, bool zulu)
{
    // yyyy-MM-dd?HH:mm:ss[.SSS][Z]
    const int expected = 19 + (millis ? 4 : 0) + (zulu ? 1 : 0);
    if (s.size() != expected)
        return std::nullopt;
    if (!digits(s, 0, 4) || s[4] != u'-' || !digits(s, 5, 2) || s[7] != u'-' || !digits(s, 8, 2)
        || s[10] != separator || !digits(s, 11, 2) || s[13] != u':' || !digits(s, 14, 2) || s[16] != u':'
        || !digits(s, 17, 2))
        return std::nullopt;
    int ms = 0;
    int pos = 19;
    if (millis) {
        if (s[19] != u'.' || !digits(s, 20, 3))
            return std::nullopt;
        ms = number(s, 20, 3);
        pos = 23;
    }
    if (zulu && s[pos] != u'Z')
        return std::nullopt;
    const QDate date(number(s, 0, 4), number(s, 5, 2), number(s, 8, 2));
    const int h = number(s, 11, 2), m = number(s, 14, 2), sec = number(s, 17, 2);
    if (!date.isValid() || h > 23 || m > 59 || sec > 59)
        return std::nullopt;
    const QDateTime dt(date, QTime(h, m, sec, ms), Qt::UTC);
    return double(dt.toMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

QString TimeText::database(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(floorMillis(seconds), Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<double> TimeText::parseDatabase(const QString& text)
{
    if (auto t = parseFields(text, u' ', true, false))
        return t;
    return parseFields(text, u' ', false, false);  // rows written without milliseconds
}

QString TimeText::iso(double seconds)
{
    const qint64 whole = qint64(std::floor(seconds + 1e-9));
    return QDateTime::fromSecsSinceEpoch(whole, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

std::optional<double> TimeText::parseIso(const QString& text)
{
    return parseFields(text, u'T', false, true);
}
