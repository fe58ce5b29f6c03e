#include "base/Uuid.h"

#include <QUuid>

QString Uuid::make()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool Uuid::isValid(const QString& text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}
