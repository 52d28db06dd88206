/*
 * Keeps a projection matrix and its inverse next to the inverse of the world matrix. The setters
 * leave the projection as it is until `updateProjectionMatrix` runs, and `project` and `unproject`
 * use the stored matrices, so both must be current before either is called.
 */
#include "kestrix_gui_core/scene/perspective_camera.h"

namespace kestrix {

PerspectiveCamera::PerspectiveCamera(double fov, double aspect, double near, double far)
    : _fov(fov), _aspect(aspect), _near(near), _far(far)
{
    updateProjectionMatrix();
}

void PerspectiveCamera::setFov(double degrees)
{
    assign(_fov, degrees);
}

void PerspectiveCamera::setAspect(double aspect)
{
    assign(_aspect, aspect);
}

void PerspectiveCamera::setNear(double near)
{
    assign(_near, near);
}

void PerspectiveCamera::setFar(double far)
{
    assign(_far, far);
}

void PerspectiveCamera::updateProjectionMatrix()
{
    QMatrix4x4 projection;
    projection.perspective(float(_fov), float(_aspect), float(_near), float(_far));
    // An unchanged result returns before `touch`, so repeated calls signal nothing.
    if (projection == _projection) {
        return;
    }
    _projection = projection;
    _projectionInverse = _projection.inverted();
    touch();
}

QVector3D PerspectiveCamera::project(const QVector3D &world) const
{
    // Mapping a point also divides by w, which gives the perspective.
    return (_projection * _matrixWorldInverse).map(world);
}

QVector3D PerspectiveCamera::unproject(const QVector3D &ndc) const
{
    return matrixWorld().map(_projectionInverse.map(ndc));
}

void PerspectiveCamera::worldMatrixChanged()
{
    _matrixWorldInverse = matrixWorld().inverted();
}

} // namespace kestrix
