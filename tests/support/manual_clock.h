#pragma once

#include "kestrix_gui_core/utils/clock.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrix::testing {

// A clock that stands still until the test advances it; periodic timers fire, in deadline order,
// for every deadline that an advance passes. Lets tests of watchdogs and rates step time exactly.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0)));
    ~ManualClock() override;

    qint64 monotonicMicros() const override { return _micros; }
    QDateTime now() const override { return _start.addMSecs(_micros / 1000); }
    std::unique_ptr<ClockTimer> startPeriodic(std::chrono::milliseconds interval, std::function<void()> tick) override;

    // Moves time forward, firing every timer deadline on the way at its own time.
    void advance(std::chrono::microseconds step);
    // Moves time forward as an event loop that was busy all along: each timer that fell due on the way
    // fires once, at the end, and its next deadline is one interval after that (missed ticks are not
    // made up, as with the toolkit's timers).
    void stall(std::chrono::microseconds step);
    // How many periodic timers are running.
    int runningTimers() const;

private:
    struct Schedule;
    class Timer;

    QDateTime _start;
    qint64 _micros = 0;
    std::vector<std::shared_ptr<Schedule>> _schedules;
};

} // namespace kestrix::testing
