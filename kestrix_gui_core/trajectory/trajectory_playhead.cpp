/*
 * Turns clock readings into trajectory time, and that time into the index of the point to send. A
 * caller credits time first and then asks latestDuePoint, which changes nothing itself. The index
 * moves only through setCurrentIndex, seek or reset.
 */
#include "kestrix_gui_core/trajectory/trajectory_playhead.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

void TrajectoryPlayhead::reset()
{
    _currentIndex = 0;
    _elapsedTime = 0.0;
    _lastTickMs.reset();
}

void TrajectoryPlayhead::creditUntil(qint64 nowMs, double speedScale)
{
    if (_lastTickMs) {
        // At speed scale 0.5, 20 ms since the last tick add 0.01 s.
        _elapsedTime += static_cast<double>(nowMs - *_lastTickMs) / 1000.0 * speedScale;
    }
    _lastTickMs = nowMs;
}

void TrajectoryPlayhead::creditAndHold(qint64 nowMs, double speedScale)
{
    creditUntil(nowMs, speedScale);
    _lastTickMs.reset();
}

std::optional<int> TrajectoryPlayhead::latestDuePoint(const QList<TrajectoryPoint> &points) const
{
    const qsizetype count = points.size();
    if (_currentIndex >= count || points.at(_currentIndex).timeFromStart() > _elapsedTime) {
        return std::nullopt;
    }
    qsizetype latest = _currentIndex;
    while (latest + 1 < count && points.at(latest + 1).timeFromStart() <= _elapsedTime) {
        ++latest;
    }
    return static_cast<int>(latest);
}

void TrajectoryPlayhead::seek(const QList<TrajectoryPoint> &points, double progress)
{
    const qsizetype last = points.size() - 1;
    const double clamped = std::clamp(progress, 0.0, 1.0);
    // With 25 points, progress 0.5 gives 0.5 * 24 = index 12.
    const auto index = static_cast<qsizetype>(std::round(clamped * static_cast<double>(last)));
    _currentIndex = static_cast<int>(std::clamp<qsizetype>(index, 0, last));
    // The last tick stays as it was, so time since then is still credited unless restartClockAt
    // follows.
    _elapsedTime = points.at(_currentIndex).timeFromStart();
}

} // namespace kestrix
