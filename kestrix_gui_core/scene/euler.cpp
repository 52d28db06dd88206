/*
 * Converts between three angles in radians and a quaternion, for the rotation Rx * Ry * Rz, which
 * turns about Z first when applied to a point. Both directions must keep this order.
 */
#include "kestrix_gui_core/scene/euler.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

double Euler::component(int axis) const
{
    // Any index other than 0 and 1 means Z, here and in setComponent.
    return axis == 0 ? _x : (axis == 1 ? _y : _z);
}

void Euler::setComponent(int axis, double value)
{
    if (axis == 0) {
        _x = value;
    } else if (axis == 1) {
        _y = value;
    } else {
        _z = value;
    }
}

QQuaternion Euler::toQuaternion() const
{
    // Quaternions use half angles: X = 90 degrees alone gives w = x = 0.707.
    const double c1 = std::cos(_x / 2), s1 = std::sin(_x / 2);
    const double c2 = std::cos(_y / 2), s2 = std::sin(_y / 2);
    const double c3 = std::cos(_z / 2), s3 = std::sin(_z / 2);
    const double x = s1 * c2 * c3 + c1 * s2 * s3;
    const double y = c1 * s2 * c3 - s1 * c2 * s3;
    const double z = c1 * c2 * s3 + s1 * s2 * c3;
    const double w = c1 * c2 * c3 - s1 * s2 * s3;
    return QQuaternion(float(w), float(x), float(y), float(z));
}

Euler Euler::fromQuaternion(const QQuaternion &quaternion)
{
    const QQuaternion q = quaternion.normalized();
    const double x = q.x(), y = q.y(), z = q.z(), w = q.scalar();
    // Only the entries of the rotation matrix that the XYZ decomposition needs.
    const double m11 = 1 - 2 * (y * y + z * z);
    const double m12 = 2 * (x * y - z * w);
    const double m13 = 2 * (x * z + y * w);
    const double m22 = 1 - 2 * (x * x + z * z);
    const double m23 = 2 * (y * z - x * w);
    const double m32 = 2 * (y * z + x * w);
    const double m33 = 1 - 2 * (x * x + y * y);

    Euler result;
    // Rounding can push m13 just past 1, where asin would return NaN. Y stays within ±90 degrees,
    // so other angles than those put in may come back for the same orientation.
    result._y = std::asin(std::clamp(m13, -1.0, 1.0));
    if (std::abs(m13) < 0.9999999) {
        result._x = std::atan2(-m23, m33);
        result._z = std::atan2(-m12, m11);
    } else {
        // Gimbal lock: X and Z turn about the same axis, so Z takes none of it.
        result._x = std::atan2(m32, m22);
        // For X = 30, Y = 90 and Z = 20 degrees this returns X = 50 and Z = 0.
        result._z = 0.0;
    }
    return result;
}

} // namespace kestrix
