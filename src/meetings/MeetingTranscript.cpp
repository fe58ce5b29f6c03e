#include "meetings/MeetingTranscript.h"

#include "cleanup/Personalizer.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr std::ptrdiff_t kReach = 48'000;   // 3 s either side of the target
constexpr std::ptrdiff_t kWindow = 4'800;   // 0.3 s
constexpr std::ptrdiff_t kStep = 1'600;     // 0.1 s

QSet<QString> words(const QString& text)
{
    QSet<QString> result;
    for (const QString& word : Personalizer::normalize(text).split(u' ', Qt::SkipEmptyParts))
        result.insert(word);
    return result;
}

}  // namespace

namespace MeetingTranscript {

std::size_t quietSplitPoint(const std::vector<float>& samples, std::size_t target)
{
    const auto count = std::ptrdiff_t(samples.size());
    const auto at = std::ptrdiff_t(target);
    const std::ptrdiff_t first = std::max(at - kReach, kWindow);
    const std::ptrdiff_t limit = std::min(at + kReach, count - kWindow);
    std::ptrdiff_t best = -1;
    double bestEnergy = std::numeric_limits<double>::infinity();
    for (std::ptrdiff_t start = first; start < limit; start += kStep) {
        double energy = 0;
        for (std::ptrdiff_t i = start; i < start + kWindow; ++i)
            energy += double(samples[std::size_t(i)]) * double(samples[std::size_t(i)]);
        if (energy < bestEnergy) {
            bestEnergy = energy;
            best = start;
        }
    }
    if (best < 0)
        return std::size_t(std::clamp<std::ptrdiff_t>(at, 0, count));
    return std::size_t(best + kWindow / 2);
}

QList<Meeting::Segment> dedupeEcho(const QList<Meeting::Segment>& segments)
{
    struct Spoken {
        double start;
        QSet<QString> words;
    };
    QList<Spoken> others;
    for (const Meeting::Segment& s : segments) {
        if (s.speaker == u"Others")
            others.append({s.start, words(s.text)});
    }
    QList<Meeting::Segment> kept;
    for (const Meeting::Segment& s : segments) {
        if (s.speaker != u"Me") {
            kept.append(s);
            continue;
        }
        const QSet<QString> mine = words(s.text);
        bool echo = false;
        if (!mine.isEmpty()) {
            for (const Spoken& other : others) {
                if (std::abs(other.start - s.start) >= 30)
                    continue;
                qsizetype shared = 0;
                for (const QString& word : mine)
                    shared += other.words.contains(word) ? 1 : 0;
                if (double(shared) / double(mine.size()) > 0.6) {
                    echo = true;
                    break;
                }
            }
        }
        if (!echo)
            kept.append(s);
    }
    return kept;
}

}  // namespace MeetingTranscript
