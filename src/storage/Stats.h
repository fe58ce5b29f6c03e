#pragma once

#include <QList>
#include <QString>

class Database;

// Usage figures for the home screen, computed from the transcript table whenever history is
// re-read. The displayed numbers (words per minute, time saved) are derived from these.
struct Stats {
    qint64 totalWords = 0;        // sum of wordCount over all transcripts
    qint64 totalDictations = 0;   // number of transcripts
    double totalSeconds = 0;      // sum of duration
    qint64 wordsThisWeek = 0;     // words of transcripts created in the last 7 × 24 hours
    qint64 streakDays = 0;        // consecutive local calendar days with a dictation

    bool operator==(const Stats&) const = default;

    // Reads the figures with `now` as the current time. Throws DatabaseError.
    static Stats compute(Database& db, double now);

    // Consecutive days, counted back from today, on which at least one of `times` falls. Days are
    // civil dates in the process's local time zone (so a day across a daylight-saving change is
    // still one day). When today has none yet, counting starts yesterday: a streak is not broken
    // before the day has ended.
    static qint64 streak(const QList<double>& times, double now);

    // Words per minute of speaking; 0 for five seconds of speech or less.
    qint64 wordsPerMinute() const;
    // Minutes saved against typing at 45 words a minute, never negative.
    qint64 minutesSaved() const;
    // minutesSaved() as "42m" or "3h 7m".
    QString timeSavedText() const;
};
