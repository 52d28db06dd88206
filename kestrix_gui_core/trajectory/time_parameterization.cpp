/*
 * Gives path samples their times by walking them in order and adding each segment's duration to
 * the time of the point before. A segment lasts as long as the slower of its translation and its
 * rotation needs under the limits. The velocities stored with a point are averages over the
 * segment that ends there, not peak speeds of the profile.
 */
#include "kestrix_gui_core/trajectory/time_parameterization.h"

#include "kestrix_gui_core/trajectory/trapezoidal_profile.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

TrajectoryPoint timedSegmentEnd(const VelocityConstraints &constraints, const PathPoint &previous,
                                const PathPoint &next, double previousTime)
{
    const double dx = next.x() - previous.x();
    const double dy = next.y() - previous.y();
    const double dz = next.z() - previous.z();
    const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double angle = previous.angularDistanceTo(next);
    const double linearTime =
        TrapezoidalProfile::compute(distance, constraints.maxLinearAcceleration, constraints.maxLinearVelocity)
            .totalTime();
    const double angularTime =
        TrapezoidalProfile::compute(angle, constraints.maxAngularAcceleration, constraints.maxAngularVelocity)
            .totalTime();
    // If 0.01 m needs 0.2 s and the turn needs 0.5 s, the segment takes 0.5 s and its linear
    // velocity is recorded as 0.02 m/s.
    const double duration = std::max(linearTime, angularTime);
    // Two samples at the same pose can give a duration of 0; the test avoids 0/0 and records a
    // speed of 0.
    const double linearVelocity = duration > 0.0 ? distance / duration : 0.0;
    const double angularVelocity = duration > 0.0 ? angle / duration : 0.0;
    return TrajectoryPoint(next, previousTime + duration, linearVelocity, angularVelocity);
}

} // namespace

QList<TrajectoryPoint> TimeParameterization::parameterize(const VelocityConstraints &constraints,
                                                          const QList<PathPoint> &pathPoints)
{
    constraints.validate();
    QList<TrajectoryPoint> points;
    if (pathPoints.isEmpty()) {
        return points;
    }
    points.reserve(pathPoints.size());
    // The first sample has no segment before it, so it starts the clock at 0 with zero velocities.
    points.append(TrajectoryPoint(pathPoints.constFirst(), 0.0, 0.0, 0.0));
    for (qsizetype index = 1; index < pathPoints.size(); ++index) {
        points.append(timedSegmentEnd(constraints, pathPoints.at(index - 1), pathPoints.at(index),
                                      points.constLast().timeFromStart()));
    }
    return points;
}

} // namespace kestrix
