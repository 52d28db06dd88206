#pragma once

#include "kestrix_gui_core/scene/box3.h"

#include <QMatrix4x4>
#include <QVector3D>

#include <optional>

namespace kestrix {

// Half-line from an origin along a unit direction; the geometric tests behind picking.
class Ray {
public:
    Ray() = default;
    Ray(const QVector3D &origin, const QVector3D &direction) : _origin(origin), _direction(direction.normalized()) {}

    const QVector3D &origin() const { return _origin; }
    const QVector3D &direction() const { return _direction; }
    QVector3D at(double distance) const { return _origin + _direction * float(distance); }

    // The ray carried by a matrix; the direction is renormalised, so distances along the result
    // are in the new space.
    Ray transformed(const QMatrix4x4 &matrix) const;

    // Distance to the first point inside the box (0 when the origin is inside), or nothing.
    std::optional<double> distanceToBox(const Box3 &box) const;
    // Distance to the plane through `point` with normal `normal`, or nothing when the ray runs
    // parallel to it or away from it.
    std::optional<double> distanceToPlane(const QVector3D &point, const QVector3D &normal) const;
    // Point where the ray crosses triangle a, b, c; with culling only the front face (counter-
    // clockwise seen from the ray's origin) counts.
    std::optional<QVector3D> intersectTriangle(const QVector3D &a, const QVector3D &b, const QVector3D &c,
                                               bool backfaceCulling) const;

private:
    QVector3D _origin;
    QVector3D _direction{0, 0, -1};
};

} // namespace kestrix
