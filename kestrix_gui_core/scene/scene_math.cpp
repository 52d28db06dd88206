/*
 * Builds transform matrices from position, rotation and scale, takes them apart again, and makes
 * rotations from a view direction or an axis and angle. `decompose` and `lookAtRotation` both
 * finish in `quaternionFromRotationMatrix`, which expects a pure rotation, so each first prepares
 * columns of unit length. The functions keep no state.
 */
#include "kestrix_gui_core/scene/scene_math.h"

#include <cmath>

namespace kestrix {

QMatrix4x4 SceneMath::compose(const QVector3D &position, const QQuaternion &quaternion, const QVector3D &scale)
{
    const float x = quaternion.x(), y = quaternion.y(), z = quaternion.z(), w = quaternion.scalar();
    const float x2 = x + x, y2 = y + y, z2 = z + z;
    const float xx = x * x2, xy = x * y2, xz = x * z2;
    const float yy = y * y2, yz = y * z2, zz = z * z2;
    const float wx = w * x2, wy = w * y2, wz = w * z2;
    const float sx = scale.x(), sy = scale.y(), sz = scale.z();
    // The arguments run row by row, and each scale factor multiplies one whole column, so scaling
    // happens before rotation. The formula assumes a unit quaternion; another length would distort
    // the rotation.
    return QMatrix4x4((1 - (yy + zz)) * sx, (xy - wz) * sy, (xz + wy) * sz, position.x(), //
                      (xy + wz) * sx, (1 - (xx + zz)) * sy, (yz - wx) * sz, position.y(), //
                      (xz - wy) * sx, (yz + wx) * sy, (1 - (xx + yy)) * sz, position.z(), //
                      0, 0, 0, 1);
}

TransformParts SceneMath::decompose(const QMatrix4x4 &matrix)
{
    TransformParts parts;
    // Scale is the length of each column. Shear has no place in the parts, so a sheared matrix
    // does not survive a round trip through `compose`.
    float sx = QVector3D(matrix(0, 0), matrix(1, 0), matrix(2, 0)).length();
    const float sy = QVector3D(matrix(0, 1), matrix(1, 1), matrix(2, 1)).length();
    const float sz = QVector3D(matrix(0, 2), matrix(1, 2), matrix(2, 2)).length();
    // A mirrored matrix is read as a negative X scale, never as a reflection in the rotation.
    if (matrix.determinant() < 0) {
        sx = -sx;
    }
    parts.position = QVector3D(matrix(0, 3), matrix(1, 3), matrix(2, 3));
    QMatrix4x4 rotation = matrix;
    // A zero scale keeps its column at zero instead of producing infinities; the rotation about
    // such an axis is lost.
    const float inverse[3] = {sx != 0 ? 1 / sx : 0, sy != 0 ? 1 / sy : 0, sz != 0 ? 1 / sz : 0};
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            rotation(row, column) *= inverse[column];
        }
    }
    parts.quaternion = quaternionFromRotationMatrix(rotation);
    parts.scale = QVector3D(sx, sy, sz);
    return parts;
}

QQuaternion SceneMath::quaternionFromRotationMatrix(const QMatrix4x4 &m)
{
    const double m11 = m(0, 0), m12 = m(0, 1), m13 = m(0, 2);
    const double m21 = m(1, 0), m22 = m(1, 1), m23 = m(1, 2);
    const double m31 = m(2, 0), m32 = m(2, 1), m33 = m(2, 2);
    const double trace = m11 + m22 + m33;
    double x, y, z, w;
    // Each branch takes the root for a component that is well away from zero, since the others are
    // divided by it. The identity has trace 3, so s is 0.25 and w is 1. A half turn about X has
    // trace -1 and takes the next branch, where s is 4, x is 1 and w is 0.
    if (trace > 0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        w = 0.25 / s;
        x = (m32 - m23) * s;
        y = (m13 - m31) * s;
        z = (m21 - m12) * s;
    } else if (m11 > m22 && m11 > m33) {
        const double s = 2.0 * std::sqrt(1.0 + m11 - m22 - m33);
        w = (m32 - m23) / s;
        x = 0.25 * s;
        y = (m12 + m21) / s;
        z = (m13 + m31) / s;
    } else if (m22 > m33) {
        const double s = 2.0 * std::sqrt(1.0 + m22 - m11 - m33);
        w = (m13 - m31) / s;
        x = (m12 + m21) / s;
        y = 0.25 * s;
        z = (m23 + m32) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m33 - m11 - m22);
        w = (m21 - m12) / s;
        x = (m13 + m31) / s;
        y = (m23 + m32) / s;
        z = 0.25 * s;
    }
    return QQuaternion(float(w), float(x), float(y), float(z));
}

QQuaternion SceneMath::lookAtRotation(const QVector3D &eye, const QVector3D &target, const QVector3D &up)
{
    // Z points from the target back to the eye, so the result looks along its -Z axis.
    QVector3D z = eye - target;
    // With eye and target at the same point there is no direction, so +Z is used to keep the
    // normalisation meaningful.
    if (z.lengthSquared() == 0) {
        z.setZ(1);
    }
    z.normalize();
    QVector3D x = QVector3D::crossProduct(up, z);
    if (x.lengthSquared() == 0) {
        // `up` is parallel to the view direction: nudge the direction so that a side axis exists.
        if (std::abs(up.z()) == 1) {
            // With `up` along Z, a nudge in Z would leave the two parallel, so X is changed
            // instead.
            z.setX(z.x() + 0.0001f);
        } else {
            // For `up` and z both (0, 1, 0), the nudge makes the cross product about (0.0001, 0,
            // 0), which normalises to the X axis.
            z.setZ(z.z() + 0.0001f);
        }
        z.normalize();
        x = QVector3D::crossProduct(up, z);
    }
    x.normalize();
    // Needs no normalising, as z and x are perpendicular unit vectors.
    const QVector3D y = QVector3D::crossProduct(z, x);
    const QMatrix4x4 rotation(x.x(), y.x(), z.x(), 0, //
                              x.y(), y.y(), z.y(), 0, //
                              x.z(), y.z(), z.z(), 0, //
                              0, 0, 0, 1);
    return quaternionFromRotationMatrix(rotation);
}

QQuaternion SceneMath::axisAngle(const QVector3D &axis, double radians)
{
    const QVector3D unit = axis.normalized();
    // Quaternions hold the half angle: a quarter turn about X gives w and x of about 0.707. A zero
    // axis stays zero when normalised, so the result is then not a unit quaternion in general.
    const double half = radians / 2;
    const double s = std::sin(half);
    return QQuaternion(float(std::cos(half)), float(unit.x() * s), float(unit.y() * s), float(unit.z() * s));
}

bool SceneMath::exactlyEqual(const QMatrix4x4 &a, const QMatrix4x4 &b)
{
    const float *left = a.constData();
    const float *right = b.constData();
    for (int i = 0; i < 16; ++i) {
        // No tolerance is applied, and a NaN element makes a matrix unequal even to itself.
        if (left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

} // namespace kestrix
