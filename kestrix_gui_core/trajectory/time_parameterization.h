#pragma once

#include "kestrix_gui_core/trajectory/path_point.h"
#include "kestrix_gui_core/trajectory/trajectory_point.h"
#include "kestrix_gui_core/trajectory/velocity_constraints.h"

#include <QList>

namespace kestrix {

// Times the samples of a path. Every segment between consecutive samples is its own rest-to-rest
// move: a trapezoidal profile over its straight-line distance and one over its rotation angle,
// the slower one setting its duration. No speed is carried across samples (kept so on purpose:
// the controller plans the motion between the streamed points). Stateless.
class TimeParameterization {
public:
    // One TrajectoryPoint per path point, in order, with non-decreasing times from 0. Raises the
    // ArgumentException of VelocityConstraints::validate.
    static QList<TrajectoryPoint> parameterize(const VelocityConstraints &constraints,
                                               const QList<PathPoint> &pathPoints);
};

} // namespace kestrix
