#pragma once

#include <QJsonObject>
#include <QVariantMap>

namespace kestrix {

// Quaternion arithmetic of the VR teleoperation: components in x, y, z, w order, never
// normalised behind the caller's back.
class Quat {
public:
    constexpr Quat(double x, double y, double z, double w) : _x(x), _y(y), _z(z), _w(w) {}

    constexpr double x() const { return _x; }
    constexpr double y() const { return _y; }
    constexpr double z() const { return _z; }
    constexpr double w() const { return _w; }

    // The conjugate; the true inverse only for unit quaternions, which is all callers pass.
    constexpr Quat inverse() const { return Quat(-_x, -_y, -_z, _w); }

    // Hamilton product, left operand first: rotating by the result applies `right` first.
    friend constexpr Quat operator*(const Quat &left, const Quat &right)
    {
        return Quat(left._w * right._x + left._x * right._w + left._y * right._z - left._z * right._y,
                    left._w * right._y - left._x * right._z + left._y * right._w + left._z * right._x,
                    left._w * right._z + left._x * right._y - left._y * right._x + left._z * right._w,
                    left._w * right._w - left._x * right._x - left._y * right._y - left._z * right._z);
    }

    friend constexpr bool operator==(const Quat &, const Quat &) = default;

private:
    double _x;
    double _y;
    double _z;
    double _w;
};

// Reads "qx", "qy", "qz", "qw"; absent or null entries give 0, 0, 0 and 1. A value that is not a
// number throws `FormatException` naming the key.
Quat quatFromMap(const QVariantMap &map);
Quat quatFromMap(const QJsonObject &map);

} // namespace kestrix
