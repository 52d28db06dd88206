#pragma once

#include <QQuaternion>
#include <QVector3D>

namespace kestrix {

// Conversions between the arm's base frame (Z up) and the Y-up scene frame of the 3D views:
// a base point (x, y, z) is shown at (x, z, -y); a base orientation q is shown as R * q with R
// the rotation of -90° about the scene X axis.
class SceneFrame {
public:
    static QVector3D fromBasePosition(double x, double y, double z);
    static QQuaternion fromBaseOrientation(const QQuaternion &base);
    static QVector3D toBasePosition(const QVector3D &scene);
    static QQuaternion toBaseOrientation(const QQuaternion &scene);
};

} // namespace kestrix
