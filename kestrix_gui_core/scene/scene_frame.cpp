/*
 * Converts positions by reordering axes and orientations by a quarter turn about X, with each
 * `toBase` function undoing its `fromBase` partner.
 */
#include "kestrix_gui_core/scene/scene_frame.h"

#include "kestrix_gui_core/scene/scene_math.h"

#include <numbers>

namespace kestrix {

QVector3D SceneFrame::fromBasePosition(double x, double y, double z)
{
    // Base up (0, 0, 1) becomes scene up (0, 1, 0).
    return QVector3D(float(x), float(z), float(-y));
}

QQuaternion SceneFrame::fromBaseOrientation(const QQuaternion &base)
{
    return SceneMath::axisAngle(QVector3D(1, 0, 0), -std::numbers::pi / 2) * base;
}

QVector3D SceneFrame::toBasePosition(const QVector3D &scene)
{
    return QVector3D(scene.x(), -scene.z(), scene.y());
}

QQuaternion SceneFrame::toBaseOrientation(const QQuaternion &scene)
{
    return SceneMath::axisAngle(QVector3D(1, 0, 0), std::numbers::pi / 2) * scene;
}

} // namespace kestrix
