#pragma once

#include <QQuaternion>

namespace kestrix {

// Euler angles in radians applied in X, Y, Z order about the node's own axes (the rotation
// matrix is Rx * Ry * Rz). Kept in double so that a joint angle written into one component
// reads back exactly. A plain value owned by whoever holds it (mostly `SceneNode`).
class Euler {
public:
    constexpr Euler() = default;
    constexpr Euler(double x, double y, double z) : _x(x), _y(y), _z(z) {}

    constexpr double x() const { return _x; }
    constexpr double y() const { return _y; }
    constexpr double z() const { return _z; }
    constexpr void setX(double value) { _x = value; }
    constexpr void setY(double value) { _y = value; }
    constexpr void setZ(double value) { _z = value; }

    // The component about the given axis: 0 = X, 1 = Y, 2 = Z.
    double component(int axis) const;
    void setComponent(int axis, double value);

    QQuaternion toQuaternion() const;
    static Euler fromQuaternion(const QQuaternion &quaternion);

    friend constexpr bool operator==(const Euler &, const Euler &) = default;

private:
    double _x = 0.0;
    double _y = 0.0;
    double _z = 0.0;
};

} // namespace kestrix
