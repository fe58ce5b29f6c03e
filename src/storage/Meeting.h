#pragma once

#include "storage/RecordHash.h"

#include <QList>
#include <QString>

#include <optional>

// One recorded meeting: a row of the table `meeting`. Not synced; deletion removes the row.
struct Meeting {
    // One stretch of the transcript, stored only inside `segmentsJSON`.
    struct Segment {
        QString id;           // a fresh UUID for every new segment
        double start = 0;     // seconds from the start of the meeting
        QString speaker;      // label set by the recorder ("You", "Video", …)
        QString text;

        bool operator==(const Segment&) const = default;
    };

    QString id;
    QString title;
    double startedAt = 0;
    double duration = 0;                  // seconds
    std::optional<QString> appName;       // the call application, when known
    QString segmentsJSON = QStringLiteral("[]");
    std::optional<QString> summary;       // Markdown notes, when written
    double updatedAt = 0;

    // The segments decoded from `segmentsJSON`; a value that is not a valid segment array reads as
    // no segments (the stored text itself is left alone).
    QList<Segment> segments() const;
    // Encodes `segments` into `segmentsJSON`.
    void setSegments(const QList<Segment>& segments);

    // One line per segment, "[mm:ss] speaker: text" (or "[h:mm:ss] …" from one hour on).
    QString transcriptText() const;
    // Whether there are segments and every one is the computer's own audio (speaker "Video").
    bool isComputerAudioOnly() const;

    // "07:05" below one hour, "1:02:09" from then on; the start is cut to whole seconds.
    static QString timestamp(double seconds);

    bool operator==(const Meeting&) const = default;
};

inline size_t qHash(const Meeting& m, size_t seed = 0)
{
    return qHashMulti(seed, m.id, m.title, m.startedAt, m.duration, qHash(m.appName), m.segmentsJSON,
                      qHash(m.summary), m.updatedAt);
}
