#include "storage/Note.h"

#include "base/Characters.h"

QString Note::title() const
{
    constexpr int maxTitleLength = 60;
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (!line.isEmpty())
            return Characters::prefix(line.toString(), maxTitleLength);
    }
    return QStringLiteral("New note");
}
