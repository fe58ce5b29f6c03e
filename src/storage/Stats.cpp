#include "storage/Stats.h"

#include "base/TimeText.h"
#include "storage/Database.h"

#include <QDate>
#include <QDateTime>
#include <QSet>

#include <cmath>

namespace {

constexpr double kWeek = 604'800;
constexpr double kStreakWindow = 34'560'000;  // 400 days: a streak never needs more
constexpr double kTypingWordsPerMinute = 45;

QDate localDate(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(seconds * 1000.0)), Qt::LocalTime).date();
}

}  // namespace

Stats Stats::compute(Database& db, double now)
{
    Stats stats;
    {
        Statement totals = db.prepare(QStringLiteral(
            "SELECT COALESCE(SUM(wordCount),0) AS w, COUNT(*) AS c, COALESCE(SUM(duration),0) AS d FROM transcript"));
        if (totals.next()) {
            stats.totalWords = totals.integer("w");
            stats.totalDictations = totals.integer("c");
            stats.totalSeconds = totals.real("d");
        }
    }
    {
        Statement week = db.prepare(QStringLiteral("SELECT COALESCE(SUM(wordCount),0) FROM transcript WHERE createdAt >= ?"));
        week.bind(1, TimeText::database(now - kWeek));
        if (week.next())
            stats.wordsThisWeek = week.integerAt(0);
    }
    {
        Statement recent = db.prepare(
            QStringLiteral("SELECT createdAt FROM transcript WHERE createdAt >= ? ORDER BY createdAt DESC"));
        recent.bind(1, TimeText::database(now - kStreakWindow));
        QList<double> times;
        while (recent.next())
            times << recent.time("createdAt");
        stats.streakDays = streak(times, now);
    }
    return stats;
}

qint64 Stats::streak(const QList<double>& times, double now)
{
    QSet<QDate> days;
    for (double t : times)
        days.insert(localDate(t));
    QDate day = localDate(now);
    if (!days.contains(day))
        day = day.addDays(-1);
    qint64 count = 0;
    while (days.contains(day)) {
        ++count;
        day = day.addDays(-1);
    }
    return count;
}

qint64 Stats::wordsPerMinute() const
{
    if (totalSeconds <= 5)
        return 0;
    return qint64(double(totalWords) / (totalSeconds / 60.0));
}

qint64 Stats::minutesSaved() const
{
    const double minutes = double(totalWords) / kTypingWordsPerMinute - totalSeconds / 60.0;
    return minutes > 0 ? qint64(minutes) : 0;
}

QString Stats::timeSavedText() const
{
    const qint64 minutes = minutesSaved();
    if (minutes < 60)
        return QStringLiteral("%1m").arg(minutes);
    return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
}
