#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrix {

// A running timer handed out by a Clock; destroying it stops it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

// The time source of code whose behaviour depends on elapsed time (state watchdogs, rate
// samples). Production code uses `Clock::system()`, which runs on the event loop; tests pass a
// manual clock so that they step time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;

    // Microseconds on a clock that never goes back.
    virtual qint64 monotonicMicros() const = 0;
    // The wall-clock time, local.
    virtual QDateTime now() const = 0;
    // The wall-clock time in UTC: the same instant as `now`, without looking up the local time zone
    // (which reads the zone files on every call), for stamps taken at the state-frame rate.
    virtual QDateTime utcNow() const { return now().toUTC(); }
    // Calls `tick` every `interval` (the first call one interval from now) until the timer is destroyed.
    virtual std::unique_ptr<ClockTimer> startPeriodic(std::chrono::milliseconds interval,
                                                      std::function<void()> tick) = 0;

    static Clock &system();
};

} // namespace kestrix
