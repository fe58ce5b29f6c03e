#include "base/QtScheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <cmath>

Timer QtScheduler::after(double seconds, std::function<void()> fire)
{
    return start(seconds, false, std::move(fire));
}

Timer QtScheduler::every(double seconds, std::function<void()> fire)
{
    return start(seconds, true, std::move(fire));
}

void QtScheduler::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

Timer QtScheduler::start(double seconds, bool repeating, std::function<void()> fire)
{
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    timer->setInterval(std::max(0, int(std::llround(seconds * 1000.0))));

    auto state = std::make_shared<Timer::State>();
    QPointer<QTimer> guard(timer);
    state->cancel = [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    std::weak_ptr<Timer::State> weak = state;
    QObject::connect(timer, &QTimer::timeout, timer, [weak, repeating, timer, fire = std::move(fire)] {
        auto s = weak.lock();
        if (!s || !s->active)
            return;
        if (!repeating) {
            s->active = false;
            timer->deleteLater();
        }
        fire();
    });
    timer->start();
    return Timer(std::move(state));
}
