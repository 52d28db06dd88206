/*
 * Implements the system time source on Qt: one shared clock, created on first use, that reads
 * elapsed and wall-clock time and hands out periodic timers. The caller owns each timer, and its
 * ticks need a running event loop.
 */
#include "kestrix_gui_core/utils/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace kestrix {

namespace {

// The QTimer is released with deleteLater, so a timer may be dropped from inside its own tick.
class SystemClockTimer final : public ClockTimer {
public:
    SystemClockTimer(std::chrono::milliseconds interval, std::function<void()> tick) : _timer(new QTimer)
    {
        _timer->setTimerType(Qt::PreciseTimer);
        _timer->setInterval(interval);
        QObject::connect(_timer, &QTimer::timeout, _timer, std::move(tick));
        _timer->start();
    }
    ~SystemClockTimer() override
    {
        _timer->stop();
        // Cutting the connection here guarantees that no tick runs after this destructor, although
        // the QTimer itself lives on until the event loop deletes it.
        _timer->disconnect();
        _timer->deleteLater();
    }

private:
    QTimer *_timer;
};

class SystemClock final : public Clock {
public:
    SystemClock() { _elapsed.start(); }

    // Counts from the clock's construction, so only differences between two readings carry
    // meaning.
    qint64 monotonicMicros() const override { return _elapsed.nsecsElapsed() / 1000; }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    QDateTime utcNow() const override { return QDateTime::currentDateTimeUtc(); }
    std::unique_ptr<ClockTimer> startPeriodic(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        return std::make_unique<SystemClockTimer>(interval, std::move(tick));
    }

private:
    QElapsedTimer _elapsed;
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace kestrix
