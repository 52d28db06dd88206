// The frame half of PointCloudSceneViewState: which frames are drawn, when they are drawn again, and the axes,
// origin sphere and ghost gripper of each.
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/scene.h"

#include <algorithm>

namespace kestrix {

namespace {

const QColor kFittedFrameColour(0x22, 0xC5, 0x5E);
// The axes of a frame, in pixels on screen.
constexpr double kAxisLineWidth = 2.0;
constexpr double kBodyOpacity = 0.18;
constexpr double kFingerOpacity = 0.28;
constexpr double kFingerThickness = 0.008;

// Nothing of a frame tests or writes depth: it shows through the clouds and the arm.
std::shared_ptr<Material> depthlessMaterial(const QColor &colour, double opacity = 1.0)
{
    auto material = Material::basic(colour);
    material->depthTest = false;
    material->depthWrite = false;
    material->transparent = opacity < 1.0;
    material->opacity = opacity;
    return material;
}

// Red X, green Y and blue Z from the frame's origin.
std::unique_ptr<Group> axesMarker(double length)
{
    auto axes = std::make_unique<Group>(QStringLiteral("frame_axes"));
    const QColor colours[3] = {QColor(0xFF, 0, 0), QColor(0, 0xFF, 0), QColor(0, 0, 0xFF)};
    for (int axis = 0; axis < 3; ++axis) {
        QVector3D end;
        end[axis] = float(length);
        auto geometry = std::make_shared<Geometry>(QList<QVector3D>{QVector3D(), end});
        auto line =
            std::make_unique<Line>(std::move(geometry), depthlessMaterial(colours[axis]), QStringLiteral("frame_axis"));
        line->setWidth(kAxisLineWidth);
        axes->add(std::move(line));
    }
    return axes;
}

std::unique_ptr<Mesh> ghostMesh(std::shared_ptr<Geometry> geometry, const QColor &colour,
                                double opacity = kFingerOpacity)
{
    auto material = depthlessMaterial(colour, opacity);
    material->transparent = true;
    return std::make_unique<Mesh>(std::move(geometry), std::move(material), QStringLiteral("ghost_gripper_part"));
}

QMatrix4x4 matrixOf(const PoseMatrixRows &rows)
{
    QMatrix4x4 matrix;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            matrix(r, c) = float(rows[r][c]);
        }
    }
    return matrix;
}

} // namespace

QList<SceneFrameOverlay> PointCloudSceneViewState::_effectiveOverlayFrames() const
{
    QList<SceneFrameOverlay> frames = _overlayFrames;
    if (_isValidPoseMatrix(_fittedPoseMatrix)) {
        frames.append({QStringLiteral("拟合坐标系"), *_fittedPoseMatrix, kFittedFrameColour, 1.0, false, {}});
    }
    return frames;
}

bool PointCloudSceneViewState::_isValidPoseMatrix(const std::optional<PoseMatrixRows> &matrix)
{
    return isValidPoseMatrix(matrix);
}

std::optional<QString> PointCloudSceneViewState::_poseMatrixKey(const PoseMatrixRows &matrix)
{
    if (!_isValidPoseMatrix(matrix)) {
        return std::nullopt;
    }
    QStringList values;
    for (const QList<double> &row : matrix) {
        for (double value : row) {
            values.append(QString::number(value, 'g', 10));
        }
    }
    return values.join(QLatin1Char(','));
}

std::optional<QString> PointCloudSceneViewState::_overlayFramesKey(const QList<SceneFrameOverlay> &frames)
{
    if (frames.isEmpty()) {
        return std::nullopt;
    }
    QStringList texts;
    for (const SceneFrameOverlay &frame : frames) {
        const std::optional<QString> matrixKey = _poseMatrixKey(frame.matrix);
        if (!matrixKey) {
            continue;
        }
        texts.append(QStringList{
            frame.label, QString::number(frame.color.rgba()), QString::number(frame.scale, 'g', 6),
            frame.showGhostGripper ? QStringLiteral("true") : QStringLiteral("false"),
            frame.ghostGripperWidthMm ? QString::number(*frame.ghostGripperWidthMm, 'g', 6) : QString(), *matrixKey}
                         .join(QLatin1Char('|')));
    }
    return texts.join(QStringLiteral("||"));
}

OverlayFrameSizes PointCloudSceneViewState::_overlayFrameSizes(double maxDimension, double scale)
{
    const double base = std::clamp(0.22 * maxDimension, 0.03, 0.18);
    const double axisLength = scale * base;
    return {axisLength, std::clamp(0.09 * axisLength, 0.005, 0.018)};
}

void PointCloudSceneViewState::_updateOverlayFrames(bool force, std::optional<double> maxDimension)
{
    if (!_renderer) {
        return;
    }
    const std::optional<QString> key = _overlayFramesKey(_effectiveOverlayFrames());
    if (!force && key == _drawnOverlayKey) {
        return;
    }
    _disposeOverlayFrames();
    _drawnOverlayKey = key;
    // Without a base cloud there is nothing to place the frames among; the reload that loads it draws them.
    if (_baseCloud && key) {
        _applyOverlayFrames(
            maxDimension.value_or(_effectiveBounds(_baseCloud, _clusterCloud, _modelCloud).maxDimension));
    }
    _emitViewChanged();
}

void PointCloudSceneViewState::_applyOverlayFrames(double maxDimension)
{
    Scene &scene = *_renderer->scene();
    for (const SceneFrameOverlay &frame : _effectiveOverlayFrames()) {
        if (!_isValidPoseMatrix(frame.matrix)) {
            continue;
        }
        Group *group = scene.add(_buildOverlayFrame(frame, maxDimension));
        // The axes are ribbons built from their world placement.
        group->updateMatrixWorld();
        _overlayGroups.push_back(group);
    }
}

std::unique_ptr<Group> PointCloudSceneViewState::_buildOverlayFrame(const SceneFrameOverlay &frame, double maxDimension)
{
    const OverlayFrameSizes sizes = _overlayFrameSizes(maxDimension, frame.scale);
    auto group = std::make_unique<Group>(frame.label);
    group->add(axesMarker(sizes.axisLength));
    group->add(std::make_unique<Mesh>(GeometryFactory::sphere(sizes.sphereRadius, 12, 12),
                                      depthlessMaterial(frame.color), QStringLiteral("frame_origin")));
    if (frame.showGhostGripper) {
        group->add(_buildGhostGripper(frame.color, frame.ghostGripperWidthMm));
    }
    group->applyMatrix(_robotBaseToDisplayMatrix() * matrixOf(frame.matrix));
    return group;
}

std::unique_ptr<Group> PointCloudSceneViewState::_buildGhostGripper(const QColor &color, std::optional<double> widthMm)
{
    auto gripper = std::make_unique<Group>(QStringLiteral("ghost_gripper"));
    const double opening = std::clamp(widthMm.value_or(40.0) / 1000, 0.02, 0.08);
    Mesh *body = gripper->add(ghostMesh(GeometryFactory::box(0.024, 0.055, 0.02), color, kBodyOpacity));
    body->setPosition(QVector3D(-0.012f, 0, 0));
    // The inner faces of the fingers stand the opening apart.
    const float fingerOffset = float(opening / 2 + kFingerThickness / 2);
    for (const float side : {1.0f, -1.0f}) {
        Mesh *finger = gripper->add(ghostMesh(GeometryFactory::box(0.1, kFingerThickness, 0.016), color));
        finger->setPosition(QVector3D(0.046f, side * fingerOffset, 0));
    }
    return gripper;
}

void PointCloudSceneViewState::_disposeOverlayFrames()
{
    // Each group leaves the scene with its geometries and materials; the renderer drops their Quick 3D objects
    // at its next sync.
    // Without a renderer its scene, and the groups with it, are gone already.
    if (_renderer) {
        for (Group *group : _overlayGroups) {
            group->removeFromParent();
        }
    }
    _overlayGroups.clear();
    _drawnOverlayKey.reset();
}

} // namespace kestrix
