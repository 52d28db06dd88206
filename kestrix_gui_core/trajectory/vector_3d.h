#pragma once

#include <QString>

namespace kestrix {

// A direction or displacement of the Cartesian path generators. Immutable value; every operation
// gives a new vector.
class Vector3D {
public:
    constexpr Vector3D() = default;
    constexpr Vector3D(double x, double y, double z) : _x(x), _y(y), _z(z) {}

    constexpr double x() const { return _x; }
    constexpr double y() const { return _y; }
    constexpr double z() const { return _z; }

    constexpr Vector3D operator+(const Vector3D &other) const { return {_x + other._x, _y + other._y, _z + other._z}; }
    constexpr Vector3D operator-(const Vector3D &other) const { return {_x - other._x, _y - other._y, _z - other._z}; }
    constexpr Vector3D operator*(double scale) const { return {_x * scale, _y * scale, _z * scale}; }

    constexpr double dot(const Vector3D &other) const { return _x * other._x + _y * other._y + _z * other._z; }
    // Right-handed: this × other.
    constexpr Vector3D cross(const Vector3D &other) const
    {
        return {_y * other._z - _z * other._y, _z * other._x - _x * other._z, _x * other._y - _y * other._x};
    }

    // Euclidean norm, without overflow for components beyond 1e154 (a typed normal of 1e200 is
    // long, not zero).
    double length() const;
    // Unit vector, or (0, 0, 0) when the length is below 1e-10.
    Vector3D normalized() const;

    // "Vector3D(0.000, 0.000, 1.000)"; part of the text of the zero-normal error of the circle generator.
    QString toString() const;

    friend constexpr bool operator==(const Vector3D &, const Vector3D &) = default;

private:
    double _x = 0.0;
    double _y = 0.0;
    double _z = 0.0;
};

} // namespace kestrix
