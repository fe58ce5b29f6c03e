#include "platform/linux/SelectionTypes.h"

#include "platform/Pasteboard.h"

#include <algorithm>

namespace SelectionTypes {

bool isMimeText(const QString& type)
{
    return type == QLatin1String("text/plain") || type.startsWith(QLatin1String("text/plain;"));
}

bool isText(const QString& type)
{
    return type.startsWith(QLatin1String("text/")) || type == QLatin1String("UTF8_STRING")
        || type == QLatin1String("STRING") || type == QLatin1String("TEXT");
}

QList<QPair<int, QString>> worthKeeping(const QStringList& types)
{
    QList<QPair<int, QString>> chosen;
    bool hasMimeText = std::any_of(types.begin(), types.end(), isMimeText);
    QString image;
    if (types.contains(QStringLiteral("image/png")))
        image = QStringLiteral("image/png");
    for (const QString& type : types) {
        if (image.isEmpty() && type.startsWith(QLatin1String("image/")))
            image = type;
    }
    for (int i = 0; i < types.size(); ++i) {
        const QString& type = types[i];
        if (type.startsWith(QLatin1String("application/x-qt-image")))
            continue;
        if (type.startsWith(QLatin1String("image/")) && type != image)
            continue;
        if (type == QLatin1String("UTF8_STRING") && !hasMimeText) {
            chosen.append({i, QStringLiteral("text/plain;charset=utf-8")});
            hasMimeText = true;
            continue;
        }
        if (!type.contains(u'/') && type != QLatin1String(Pasteboard::secretHintType))
            continue;
        chosen.append({i, type});
    }
    return chosen;
}

}  // namespace SelectionTypes
