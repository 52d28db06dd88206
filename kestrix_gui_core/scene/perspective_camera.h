#pragma once

#include "kestrix_gui_core/scene/scene_node.h"

#include <QMatrix4x4>
#include <QPointF>
#include <QVector3D>

namespace kestrix {

// Pin-hole camera looking along its -Z axis. The projection is recomputed only by
// `updateProjectionMatrix`, like the world matrices; the view inverse follows every world update.
class PerspectiveCamera : public SceneNode {
public:
    // Field of view in degrees (vertical), aspect = width / height, clipping planes in metres.
    PerspectiveCamera(double fov = 50.0, double aspect = 1.0, double near = 0.1, double far = 2000.0);

    SceneNodeKind kind() const override { return SceneNodeKind::perspectiveCamera; }

    double fov() const { return _fov; }
    void setFov(double degrees);
    double aspect() const { return _aspect; }
    void setAspect(double aspect);
    double near() const { return _near; }
    void setNear(double near);
    double far() const { return _far; }
    void setFar(double far);

    void updateProjectionMatrix();
    const QMatrix4x4 &projectionMatrix() const { return _projection; }
    const QMatrix4x4 &projectionMatrixInverse() const { return _projectionInverse; }
    const QMatrix4x4 &matrixWorldInverse() const { return _matrixWorldInverse; }

    // World point to normalised device coordinates (x, y, z all in -1..1 when visible).
    QVector3D project(const QVector3D &world) const;
    // Normalised device coordinates back to a world point.
    QVector3D unproject(const QVector3D &ndc) const;

protected:
    bool pointsNegativeZ() const override { return true; }
    void worldMatrixChanged() override;

private:
    double _fov;
    double _aspect;
    double _near;
    double _far;
    QMatrix4x4 _projection;
    QMatrix4x4 _projectionInverse;
    QMatrix4x4 _matrixWorldInverse;
};

} // namespace kestrix
