#pragma once

// Helpers shared by the test programs.

#include "base/Env.h"
#include "base/ManualScheduler.h"
#include "base/SettingsStore.h"
#include "base/Task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

#include <ctime>

// Installs a ManualScheduler and a fresh in-memory SettingsStore for the life of a test.
class ScopedTestEnv {
public:
    explicit ScopedTestEnv(double wallStart = 1'700'000'000.0) : scheduler(wallStart)
    {
        Env::install(&scheduler);
        SettingsStore::installShared(&settings);
    }
    ~ScopedTestEnv()
    {
        SettingsStore::installShared(nullptr);
        Env::install(nullptr);
    }
    ScopedTestEnv(const ScopedTestEnv&) = delete;
    ScopedTestEnv& operator=(const ScopedTestEnv&) = delete;

    ManualScheduler scheduler;
    SettingsStore settings;
};

// Runs a test in a given local time zone and restores the previous one afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Seconds since 1970 of a local wall-clock time in the current time zone.
inline double localTime(int year, int month, int day, int hour, int minute)
{
    return double(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime).toSecsSinceEpoch());
}

// Where the shared test data lives, or an empty string when it is absent.
QString testDataDir();

// In CI (CI=true) the test script has installed every tool, found the shared test data and
// started every server: whatever a test needs must then be there.
bool serversAreRequired();

// What every test whose tool, data or server is missing says: it skips with `what` (a message
// naming what is missing and where it comes from), or fails where CI requires everything, so that
// a broken set-up never passes silently.
#define TAVLO_REQUIRE(present, what)                                                                  \
    do {                                                                                              \
        if (!(present)) {                                                                             \
            if (serversAreRequired())                                                                 \
                GTEST_FAIL() << what << ", and CI requires it";                                       \
            GTEST_SKIP() << what;                                                                     \
        }                                                                                             \
    } while (0)

#define TAVLO_REQUIRE_TESTDATA(relative)                                                              \
    TAVLO_REQUIRE(!testDataDir().isEmpty() && QFile::exists(testDataDir() + "/" + (relative)),        \
                  "test data " << (relative) << " is not available (../shared/testdata)")

// Runs the event loop until `condition` holds or `timeoutMs` passes; returns whether it held. It
// sleeps between looks (every 10 ms, events delivered meanwhile), so waiting leaves the cores to
// the work waited for: processEvents() with a time limit never sleeps, and a loop of it keeps a
// core busy for the whole wait.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Drives `task` to completion: runs the Qt event loop (for thread-pool results and queued calls)
// and, when a ManualScheduler is given, advances it to its next timer while the task waits on that
// clock. The clock moves only while no work runs on the global thread pool and the event loop has
// had nothing to deliver, so a time-out cannot fire before pool work it guards has answered.
// Gives up after `seconds` of real time, returning nothing.
namespace detail {
// The awaiting coroutine keeps its state in parameters: a capturing lambda coroutine would keep
// only a pointer to its closure, which is destroyed as soon as the coroutine first suspends.
template<typename T>
Task<> storeResult(Task<T> task, std::optional<T>* result, bool* done)
{
    *result = co_await std::move(task);
    *done = true;
}
}  // namespace detail

template<typename T>
std::optional<T> await(Task<T>&& task, ManualScheduler* scheduler = nullptr, double seconds = 60)
{
    std::optional<T> result;
    bool done = false;
    auto runner = detail::storeResult(std::move(task), &result, &done);
    const QDeadlineTimer deadline(qint64(seconds * 1000));
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done)
            break;
        if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
            QThreadPool::globalInstance()->waitForDone(5);
            continue;
        }
        // Nothing on the pool: let real events (sockets, other threads) arrive before time moves.
        QEventLoop idle;
        QTimer::singleShot(2, &idle, &QEventLoop::quit);
        idle.exec();
        if (done || !scheduler)
            continue;
        scheduler->runPending();
        const double due = scheduler->nextDue();
        if (!done && due > 0 && QThreadPool::globalInstance()->activeThreadCount() == 0)
            scheduler->advance(due);
    }
    return result;
}

inline bool awaitVoid(Task<>&& task, ManualScheduler* scheduler = nullptr, double seconds = 60)
{
    auto wrapped = [](Task<> t) -> Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task));
    return await(std::move(wrapped), scheduler, seconds).has_value();
}
