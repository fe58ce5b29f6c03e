#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

QString testDataDir()
{
    const QString dir = QStringLiteral(TAVLO_TESTDATA_DIR);
    return QDir(dir).exists() ? QDir(dir).absolutePath() : QString();
}

bool serversAreRequired()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop idle;
        QTimer::singleShot(10, &idle, &QEventLoop::quit);
        idle.exec();
    }
    return true;
}
