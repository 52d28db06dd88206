#pragma once

#include "kestrix_gui_core/trajectory/path_point.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QJsonObject>
#include <QString>

namespace kestrix {

// One timed sample of a Cartesian trajectory: the pose of a PathPoint, its time from the start
// and the mean speeds of the segment that ends here. Made by TimeParameterization, owned by a
// Trajectory. Immutable value.
class TrajectoryPoint {
public:
    TrajectoryPoint() = default;
    TrajectoryPoint(const PathPoint &pose, double timeFromStart, double linearVelocity, double angularVelocity)
        : _pose(pose), _timeFromStart(timeFromStart), _linearVelocity(linearVelocity), _angularVelocity(angularVelocity)
    {
    }

    // Reads the ten keys of toJson (JSON numbers only); raises FormatException naming the first
    // missing or non-numeric key.
    static TrajectoryPoint fromJson(const QJsonObject &json);
    // "x", "y", "z", "qw", "qx", "qy", "qz", "time_from_start", "linear_velocity", "angular_velocity",
    // in this order (diagnostics records keep it).
    OrderedVariantMap toJson() const;

    const PathPoint &pose() const { return _pose; }
    double x() const { return _pose.x(); }
    double y() const { return _pose.y(); }
    double z() const { return _pose.z(); }
    double qw() const { return _pose.qw(); }
    double qx() const { return _pose.qx(); }
    double qy() const { return _pose.qy(); }
    double qz() const { return _pose.qz(); }
    double timeFromStart() const { return _timeFromStart; }
    // Mean speed of the segment ending here, m/s.
    double linearVelocity() const { return _linearVelocity; }
    // Mean rotation speed of the segment ending here, rad/s.
    double angularVelocity() const { return _angularVelocity; }

    // "TrajectoryPoint(x: 0.350, y: 0.000, z: 0.250, t: 0.198s)".
    QString toString() const;

    friend bool operator==(const TrajectoryPoint &, const TrajectoryPoint &) = default;

private:
    PathPoint _pose;
    double _timeFromStart = 0.0;
    double _linearVelocity = 0.0;
    double _angularVelocity = 0.0;
};

} // namespace kestrix
