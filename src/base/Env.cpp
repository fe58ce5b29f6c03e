#include "base/Env.h"

#include "base/QtScheduler.h"

namespace {
Scheduler* g_installed = nullptr;

Scheduler& defaultScheduler()
{
    static QtScheduler scheduler;
    return scheduler;
}
}  // namespace

Scheduler& Env::scheduler()
{
    return g_installed ? *g_installed : defaultScheduler();
}

const Clock& Env::clock()
{
    return scheduler().clock();
}

void Env::install(Scheduler* scheduler)
{
    g_installed = scheduler;
}
