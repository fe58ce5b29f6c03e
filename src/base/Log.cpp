#include "base/Log.h"

#include <cstdio>

void Log::line(const QString& message)
{
    std::fprintf(stderr, "Tavlo: %s\n", message.toUtf8().constData());
}
