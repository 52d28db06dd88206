#pragma once

#include <QMatrix4x4>
#include <QQuaternion>
#include <QVector3D>

namespace kestrix {

// A transform split into its parts; what `SceneMath::decompose` yields.
struct TransformParts {
    QVector3D position;
    QQuaternion quaternion;
    QVector3D scale{1, 1, 1};
};

// Matrix helpers of the scene graph that Qt does not offer in the form the scene needs
// (translation * rotation * scale composition and its inverse, rotation-only look-at).
class SceneMath {
public:
    static QMatrix4x4 compose(const QVector3D &position, const QQuaternion &quaternion, const QVector3D &scale);
    static TransformParts decompose(const QMatrix4x4 &matrix);

    // Rotation part of a matrix whose upper 3x3 block is a pure rotation.
    static QQuaternion quaternionFromRotationMatrix(const QMatrix4x4 &matrix);

    // Rotation whose +Z axis points from `target` to `eye` with `up` kept as close as possible.
    static QQuaternion lookAtRotation(const QVector3D &eye, const QVector3D &target, const QVector3D &up);

    static QQuaternion axisAngle(const QVector3D &axis, double radians);

    // Exact element-by-element equality (QMatrix4x4's own operator is fuzzy).
    static bool exactlyEqual(const QMatrix4x4 &a, const QMatrix4x4 &b);
};

} // namespace kestrix
