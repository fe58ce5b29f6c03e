#include "app/AppInfo.h"

#ifndef TAVLO_VERSION
#define TAVLO_VERSION ""
#endif
#ifndef TAVLO_BUILD
#define TAVLO_BUILD ""
#endif

QString AppInfo::version()
{
    const QString v = QStringLiteral(TAVLO_VERSION);
    return v.isEmpty() ? QStringLiteral("0.0.0") : v;
}

QString AppInfo::build()
{
    const QString b = QStringLiteral(TAVLO_BUILD);
    return b.isEmpty() ? QStringLiteral("0") : b;
}

QString AppInfo::fullVersion()
{
    return QStringLiteral("Version ") + version() + QStringLiteral(" (Build ") + build() + u')';
}
