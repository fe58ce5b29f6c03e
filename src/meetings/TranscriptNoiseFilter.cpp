#include "meetings/TranscriptNoiseFilter.h"

#include "base/Regex.h"

#include <QStringList>

namespace {

const Regex& soundTags()
{
    static const Regex pattern(
        QStringLiteral(R"(\[[^\]]*\]|\((?:music|applause|laughter|silence|inaudible|noise)[^)]*\)|\*[^*]{1,30}\*)"),
        Regex::CaseInsensitive);
    return pattern;
}

const Regex& whitespaceRuns()
{
    static const Regex pattern(QStringLiteral(R"(\s+)"));
    return pattern;
}

}  // namespace

bool TranscriptNoiseFilter::isSilencePhrase(const QString& text)
{
    static const QStringList phrases{
        QStringLiteral("thank you."),
        QStringLiteral("thank you"),
        QStringLiteral("thanks for watching!"),
        QStringLiteral("thanks for watching."),
        QStringLiteral("thank you for watching."),
        QStringLiteral("please subscribe."),
        QStringLiteral("you"),
        QStringLiteral("bye."),
        QStringLiteral("bye"),
        QStringLiteral("."),
        QStringLiteral("subtitles by the amara.org community"),
    };
    return phrases.contains(text.toLower());
}

QString TranscriptNoiseFilter::apply(const QString& recognised)
{
    QString text = soundTags().replaceAllLiteral(recognised, QStringLiteral(" "));
    text = whitespaceRuns().replaceAllLiteral(text, QStringLiteral(" ")).trimmed();
    if (isSilencePhrase(text))
        return QString();
    return text;
}
