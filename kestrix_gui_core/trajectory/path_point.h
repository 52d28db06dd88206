#pragma once

#include "kestrix_gui_core/trajectory/point_3d.h"
#include "kestrix_gui_core/utils/quaternion_interpolation.h"

namespace kestrix {

// One geometric sample of a Cartesian path before timing: position in metres and orientation
// (qw, qx, qy, qz) in the base frame. Made by the line and circle generators, timed by
// TimeParameterization. Immutable value.
class PathPoint {
public:
    constexpr PathPoint() = default;
    constexpr PathPoint(double x, double y, double z, double qw, double qx, double qy, double qz)
        : _x(x), _y(y), _z(z), _qw(qw), _qx(qx), _qy(qy), _qz(qz)
    {
    }
    constexpr PathPoint(const Point3D &position, const QuaternionRecord &orientation)
        : PathPoint(position.x(), position.y(), position.z(), orientation.qw, orientation.qx, orientation.qy,
                    orientation.qz)
    {
    }

    constexpr double x() const { return _x; }
    constexpr double y() const { return _y; }
    constexpr double z() const { return _z; }
    constexpr double qw() const { return _qw; }
    constexpr double qx() const { return _qx; }
    constexpr double qy() const { return _qy; }
    constexpr double qz() const { return _qz; }
    constexpr Point3D position() const { return {_x, _y, _z}; }
    constexpr QuaternionRecord orientation() const { return {_qw, _qx, _qy, _qz}; }

    // Rotation angle between the two orientations, 0 to pi radians: 2 acos |a · b| of the
    // normalised quaternions (a degenerate one counts as the identity). q and -q are the same
    // orientation; equal orientations are exactly 0 apart, whatever the rounding of the dot product.
    double angularDistanceTo(const PathPoint &other) const;

    friend constexpr bool operator==(const PathPoint &, const PathPoint &) = default;

private:
    double _x = 0.0;
    double _y = 0.0;
    double _z = 0.0;
    double _qw = 1.0;
    double _qx = 0.0;
    double _qy = 0.0;
    double _qz = 0.0;
};

} // namespace kestrix
