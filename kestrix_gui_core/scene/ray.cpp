/*
 * Intersects a half-line with boxes, planes and triangles, and carries it between coordinate
 * spaces. The tests rely on the unit direction set by the constructor, which makes the ray
 * parameter a distance, and they return nothing for a miss or a crossing behind the origin.
 */
#include "kestrix_gui_core/scene/ray.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrix {

Ray Ray::transformed(const QMatrix4x4 &matrix) const
{
    // Mapping two points and subtracting cancels the matrix's translation, which must not affect a
    // direction.
    const QVector3D origin = matrix.map(_origin);
    const QVector3D ahead = matrix.map(_origin + _direction);
    return Ray(origin, ahead - origin);
}

std::optional<double> Ray::distanceToBox(const Box3 &box) const
{
    if (box.isEmpty()) {
        return std::nullopt;
    }
    // Each axis narrows the interval in which the ray is between that pair of faces. For a box
    // spanning 2 to 4 ahead on X, with the origin inside its Y and Z ranges, the interval ends as
    // 2 to 4 and the result is 2.
    double near = -std::numeric_limits<double>::infinity();
    double far = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const double origin = _origin[axis];
        const double direction = _direction[axis];
        const double low = box.min()[axis], high = box.max()[axis];
        // A parallel ray never crosses these faces, so only its origin decides, and the division
        // by zero is avoided.
        if (direction == 0) {
            if (origin < low || origin > high) {
                return std::nullopt;
            }
            continue;
        }
        double t1 = (low - origin) / direction;
        double t2 = (high - origin) / direction;
        if (t1 > t2) {
            std::swap(t1, t2);
        }
        near = std::max(near, t1);
        far = std::min(far, t2);
        if (near > far) {
            return std::nullopt;
        }
    }
    if (far < 0) {
        return std::nullopt;
    }
    return std::max(near, 0.0);
}

std::optional<double> Ray::distanceToPlane(const QVector3D &point, const QVector3D &normal) const
{
    const double denominator = QVector3D::dotProduct(normal, _direction);
    if (denominator == 0) {
        return std::nullopt;
    }
    const double t = QVector3D::dotProduct(point - _origin, normal) / denominator;
    // A nearly parallel ray can overflow the division, so a result that is not finite counts as a
    // miss.
    if (t < 0 || !std::isfinite(t)) {
        return std::nullopt;
    }
    return t;
}

std::optional<QVector3D> Ray::intersectTriangle(const QVector3D &a, const QVector3D &b, const QVector3D &c,
                                                bool backfaceCulling) const
{
    // Möller-Trumbore in the form of signed volumes, in double for thin triangles.
    const QVector3D edge1 = b - a;
    const QVector3D edge2 = c - a;
    const QVector3D normal = QVector3D::crossProduct(edge1, edge2);
    double ddn = QVector3D::dotProduct(_direction, normal);
    double sign;
    if (ddn > 0) {
        if (backfaceCulling) {
            return std::nullopt;
        }
        // The sign lets both facings share the tests below, with `ddn` as a positive divisor.
        sign = 1;
    } else if (ddn < 0) {
        sign = -1;
        ddn = -ddn;
    } else {
        return std::nullopt;
    }
    const QVector3D diff = _origin - a;
    // This and `dde1xq` are barycentric weights times `ddn`, so the bounds are tested without
    // dividing. For a (0,0,0), b (1,0,0), c (0,1,0) and a ray from (0.25,0.25,1) along -Z, `ddn`
    // is 1, both weights are 0.25 and the distance is 1.
    const double ddqxe2 = sign * QVector3D::dotProduct(_direction, QVector3D::crossProduct(diff, edge2));
    if (ddqxe2 < 0) {
        return std::nullopt;
    }
    const double dde1xq = sign * QVector3D::dotProduct(_direction, QVector3D::crossProduct(edge1, diff));
    if (dde1xq < 0 || ddqxe2 + dde1xq > ddn) {
        return std::nullopt;
    }
    const double qdn = -sign * QVector3D::dotProduct(diff, normal);
    if (qdn < 0) {
        return std::nullopt;
    }
    return at(qdn / ddn);
}

} // namespace kestrix
