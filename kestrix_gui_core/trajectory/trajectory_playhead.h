#pragma once

#include "kestrix_gui_core/trajectory/trajectory_point.h"

#include <QList>
#include <QtGlobal>

#include <optional>

namespace kestrix {

// Where a real-time run of a trajectory stands: the next point not yet sent, the trajectory time
// reached so far, and the moment (whole milliseconds on a monotonic clock) up to which that time has
// been credited. Progress is the clock's time multiplied by the speed scale in force while it passed,
// so the scale may change at any moment without the run jumping. Owned by the trajectory executor;
// pure arithmetic, no clock of its own.
class TrajectoryPlayhead {
public:
    int currentIndex() const { return _currentIndex; }
    double elapsedTime() const { return _elapsedTime; }
    bool hasLastTick() const { return _lastTickMs.has_value(); }

    // Back to the start: index 0, no time, nothing credited.
    void reset();
    void setCurrentIndex(int index) { _currentIndex = index; }

    // Credits the whole milliseconds since the last credited moment at `speedScale` and makes `nowMs` that
    // moment. Without a previous moment nothing is credited: time before the first tick of a run never
    // counts.
    void creditUntil(qint64 nowMs, double speedScale);
    // Credits up to `nowMs` like creditUntil, then forgets the moment (a paused run credits nothing).
    void creditAndHold(qint64 nowMs, double speedScale);
    // The next tick counts from `nowMs`, whatever passed before.
    void restartClockAt(qint64 nowMs) { _lastTickMs = nowMs; }

    // The newest point whose time has come, when the next unsent one is due; points passed over on the
    // way are never sent. None when nothing is due.
    std::optional<int> latestDuePoint(const QList<TrajectoryPoint> &points) const;

    // Moves to the point nearest `progress` (clamped to 0..1) of the way through `points` (halves round
    // away from zero) and to its time. `progress` must be finite and `points` not empty.
    void seek(const QList<TrajectoryPoint> &points, double progress);

private:
    int _currentIndex = 0;
    double _elapsedTime = 0.0;
    std::optional<qint64> _lastTickMs;
};

} // namespace kestrix
