/*
 * Virtual time is a microsecond count that moves only inside advance() and stall(), which run the
 * due callbacks synchronously on the caller's stack. Each startPeriodic() call creates one
 * schedule shared by the clock's list and the returned handle. Destroying the handle marks the
 * schedule stopped, and the next advance() drops it from the list.
 */
#include "support/manual_clock.h"

#include <algorithm>

namespace kestrix::testing {

struct ManualClock::Schedule {
    qint64 intervalMicros = 0;
    qint64 nextMicros = 0;
    std::function<void()> tick;
    bool stopped = false;
};

class ManualClock::Timer final : public ClockTimer {
public:
    explicit Timer(std::shared_ptr<Schedule> schedule) : _schedule(std::move(schedule)) {}
    // Setting a flag instead of erasing lets a tick destroy its own or another timer while the
    // clock is still walking its schedules.
    ~Timer() override { _schedule->stopped = true; }

private:
    std::shared_ptr<Schedule> _schedule;
};

ManualClock::ManualClock(QDateTime start) : _start(std::move(start)) {}

ManualClock::~ManualClock() = default;

std::unique_ptr<ClockTimer> ManualClock::startPeriodic(std::chrono::milliseconds interval, std::function<void()> tick)
{
    auto schedule = std::make_shared<Schedule>();
    // At least 1 µs, since with a zero interval the deadline would never move past the target and
    // advance() would loop forever.
    schedule->intervalMicros = std::max<qint64>(1, std::chrono::microseconds(interval).count());
    schedule->nextMicros = _micros + schedule->intervalMicros;
    schedule->tick = std::move(tick);
    _schedules.push_back(schedule);
    return std::make_unique<Timer>(schedule);
}

void ManualClock::advance(std::chrono::microseconds step)
{
    const qint64 target = _micros + step.count();
    while (true) {
        // Repeated every round because the previous tick may have stopped timers or started new
        // ones that also fall due before the target.
        std::erase_if(_schedules, [](const auto &schedule) { return schedule->stopped; });
        std::shared_ptr<Schedule> due;
        for (const auto &schedule : _schedules) {
            // The strict comparison gives equal deadlines to the timer started first: with 20 ms
            // and 30 ms timers started in that order, advance(60 ms) from zero ticks at 20, 30,
            // 40, 60 and 60, the 20 ms timer leading at 60.
            if (schedule->nextMicros <= target && (!due || schedule->nextMicros < due->nextMicros)) {
                due = schedule;
            }
        }
        if (!due) {
            break;
        }
        _micros = due->nextMicros;
        due->nextMicros += due->intervalMicros;
        due->tick();
    }
    _micros = target;
}

void ManualClock::stall(std::chrono::microseconds step)
{
    _micros += step.count();
    // Collected before any tick runs, as a tick that starts a timer grows _schedules and would
    // invalidate the iteration.
    std::vector<std::shared_ptr<Schedule>> due;
    for (const auto &schedule : _schedules) {
        if (!schedule->stopped && schedule->nextMicros <= _micros) {
            due.push_back(schedule);
        }
    }
    std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) { return a->nextMicros < b->nextMicros; });
    for (const auto &schedule : due) {
        if (schedule->stopped) {
            continue;
        }
        // Counted from the end of the stall: a 10 ms timer started at 0 and stalled for 35 ms
        // ticks once at 35 and is next due at 45.
        schedule->nextMicros = _micros + schedule->intervalMicros;
        schedule->tick();
    }
}

int ManualClock::runningTimers() const
{
    return static_cast<int>(
        std::count_if(_schedules.begin(), _schedules.end(), [](const auto &schedule) { return !schedule->stopped; }));
}

} // namespace kestrix::testing
