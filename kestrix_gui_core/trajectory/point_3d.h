#pragma once

#include "kestrix_gui_core/trajectory/vector_3d.h"

#include <QList>
#include <QString>

namespace kestrix {

// A position of a Cartesian path, metres in the arm's base frame. Immutable value.
class Point3D {
public:
    constexpr Point3D() = default;
    constexpr Point3D(double x, double y, double z) : _x(x), _y(y), _z(z) {}

    constexpr double x() const { return _x; }
    constexpr double y() const { return _y; }
    constexpr double z() const { return _z; }

    constexpr Point3D operator+(const Vector3D &offset) const
    {
        return {_x + offset.x(), _y + offset.y(), _z + offset.z()};
    }
    // The displacement from `other` to this point.
    constexpr Vector3D operator-(const Point3D &other) const { return {_x - other._x, _y - other._y, _z - other._z}; }

    QList<double> toList() const { return {_x, _y, _z}; }
    // "Point3D(0.350, 0.000, 0.250)".
    QString toString() const;

    friend constexpr bool operator==(const Point3D &, const Point3D &) = default;

private:
    double _x = 0.0;
    double _y = 0.0;
    double _z = 0.0;
};

} // namespace kestrix
