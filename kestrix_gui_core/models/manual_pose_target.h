#pragma once

#include "kestrix_gui_core/utils/ordered_json_object.h"
#include "kestrix_gui_core/utils/quaternion_interpolation.h"

#include <QJsonObject>
#include <QString>

namespace kestrix {

// One absolute end-effector target of the pose page, already validated: position in metres in the
// arm's base frame and a unit quaternion, scalar first. A relative input has been applied to the
// arm's pose by the time one exists. Immutable value.
class ResolvedManualPoseTarget {
public:
    ResolvedManualPoseTarget(double x, double y, double z, double qw, double qx, double qy, double qz)
        : _x(x), _y(y), _z(z), _qw(qw), _qx(qx), _qy(qy), _qz(qz)
    {
    }

    double x() const { return _x; }
    double y() const { return _y; }
    double z() const { return _z; }
    double qw() const { return _qw; }
    double qx() const { return _qx; }
    double qy() const { return _qy; }
    double qz() const { return _qz; }

    // "mode" "absolute", then "x", "y", "z", "qw", "qx", "qy", "qz": never "relative", since every
    // target that leaves the page is absolute.
    OrderedJsonObject toWireFields() const;
    // The "POSE" target of a "move_once": base frame, the tool, "position_m" and "orientation_xyzw"
    // (scalar last).
    QJsonObject toPoseTarget(const QString &toolId) const;

    bool operator==(const ResolvedManualPoseTarget &other) const = default;

private:
    double _x;
    double _y;
    double _z;
    double _qw;
    double _qx;
    double _qy;
    double _qz;
};

// What the pose page hands over: the operator's position and orientation (an offset and a rotation in
// the end effector's own frame when `relative`), and the arm's pose, which absolute input never reads.
struct ManualPoseInput {
    bool relative = false;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    QuaternionRecord orientation;
    double currentX = 0.0;
    double currentY = 0.0;
    double currentZ = 0.0;
    QuaternionRecord currentOrientation;
};

// The absolute target of the input; throws FormatException with the operator's message when a
// quaternion cannot be normalised (checked first) or a position component is not finite.
ResolvedManualPoseTarget resolveManualPoseTarget(const ManualPoseInput &input);

// The pose page's Euler angles (radians, ZYX: Rz(rz)·Ry(ry)·Rx(rx) about the fixed base axes) as a
// quaternion; not a number in, not a number out.
QuaternionRecord _eulerRadiansToQuaternion(double rx, double ry, double rz);

} // namespace kestrix
