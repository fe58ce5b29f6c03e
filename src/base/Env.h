#pragma once

class Clock;
class Scheduler;

// The process-wide clock and scheduler. The application installs the Qt scheduler at start-up;
// a test installs a ManualScheduler (see ScopedEnv in the test support) before it creates the
// services it drives. Until something is installed, a Qt scheduler on the system clock is used.
namespace Env {
Scheduler& scheduler();
const Clock& clock();
// Installs `scheduler` (not owned; must outlive its use). Passing nullptr restores the default.
void install(Scheduler* scheduler);
}  // namespace Env
