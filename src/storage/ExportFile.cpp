#include "storage/ExportFile.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <cmath>

QString ExportFile::suggestedName(double now)
{
    const QDate date = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000.0)), Qt::LocalTime).date();
    return QStringLiteral("Tavlo Export %1.json").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

bool ExportFile::write(const QString& path, const QByteArray& bytes, QString* error)
{
    const bool existed = QFile::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("could not create %1: %2").arg(path, file.errorString());
        return false;
    }
    if (!existed)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("could not write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
