/*
 * Finds, for each gizmo axis, a screen point that picks its handle and the screen direction that
 * belongs to dragging it. describeGizmoControls first checks that the stored matrices and the
 * gizmo's cached poses agree with the present state, because all later steps compute from them.
 * Then describeAxis looks for a handle through verifyAxis and verifyHandle, confirms candidate
 * points by casting rays at the pick group, and measures the drag by projecting a short step from
 * the gizmo's centre. An axis that fails a step is left out, and the others are still reported.
 */
#include "kestrix_gui_core/scene/gizmo_diagnostics.h"

#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/raycaster.h"
#include "kestrix_gui_core/scene/scene_math.h"
#include "kestrix_gui_core/scene/transform_gizmo.h"

#include <QLineF>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrix {

namespace {

// Screen distances are in the viewport's pixels. The inset is wider than half the hit box (3) and
// than the one-pixel ray offsets, so both stay inside the viewport.
constexpr double kViewportInset = 8;
constexpr double kMinimumDistanceFromCentre = 12;
constexpr double kHitBoxSide = 6;
// Not zero, because QRectF::united ignores a rectangle without width and height, and a vertex
// would then not count towards the bounds.
constexpr double kVertexBoxSide = 0.001;
constexpr int kVertexSamples = 24;
// In scene units; short, so that the projected step follows the direction at the gizmo's centre.
constexpr double kDragProbeLength = 0.01;
constexpr double kMinimumDragPixels = 0.001;

// Maps a world point to viewport pixels, or to nothing when it is outside the near and far planes
// or the perspective division gives no finite number. Points beyond the sides are still returned.
// With left 100 and width 800, x = 0.5 gives 100 + 1.5 * 400 = 700; y is flipped because screen y
// grows downwards.
std::optional<QPointF> _project(const QVector3D &point, const PerspectiveCamera &camera, const QRectF &viewport)
{
    const QVector3D ndc = camera.projectionMatrix().map(camera.matrixWorldInverse().map(point));
    const auto finite = [](float value) { return std::isfinite(value); };
    if (!finite(ndc.x()) || !finite(ndc.y()) || !finite(ndc.z()) || ndc.z() < -1 || ndc.z() > 1) {
        return std::nullopt;
    }
    return QPointF(viewport.left() + (ndc.x() + 1) * viewport.width() / 2,
                   viewport.top() + (1 - ndc.y()) * viewport.height() / 2);
}

OrderedVariantMap _rect(const QRectF &rect)
{
    return {{"x", rect.x()}, {"y", rect.y()}, {"width", rect.width()}, {"height", rect.height()}};
}

QVariantList vectorList(const QVector3D &vector)
{
    return {double(vector.x()), double(vector.y()), double(vector.z())};
}

// Recomputes the node's matrices without storing them and compares them with the stored ones.
// Ancestors are checked first, since parent->matrixWorld() is a valid factor here once the parent
// itself is current.
bool _renderedTransformIsCurrent(const SceneNode &object)
{
    const SceneNode *parent = object.parent();
    if (parent && !_renderedTransformIsCurrent(*parent)) {
        return false;
    }
    // Without automatic update the local matrix is what the owner set, so the pose values are not
    // consulted and just the world matrix is really tested.
    const QMatrix4x4 local = object.matrixAutoUpdate()
                                 ? SceneMath::compose(object.position(), object.quaternion(), object.scale())
                                 : object.matrix();
    if (!SceneMath::exactlyEqual(local, object.matrix())) {
        return false;
    }
    const QMatrix4x4 world = parent ? parent->matrixWorld() * local : local;
    // Compared exactly: a tolerance would let a small move since the last update pass as current.
    return SceneMath::exactlyEqual(world, object.matrixWorld());
}

// Tells whether the pose the gizmo cached is still the one in the node's world matrix. The
// comparison is exact, so the cached values must come from the same decomposition; a value that is
// not a number counts as a mismatch.
bool _cachedWorldPoseMatches(const SceneNode &object, const QVector3D &position, const QQuaternion &quaternion)
{
    const TransformParts world = SceneMath::decompose(object.matrixWorld());
    return world.position.x() == position.x() && world.position.y() == position.y() &&
           world.position.z() == position.z() && world.quaternion.x() == quaternion.x() &&
           world.quaternion.y() == quaternion.y() && world.quaternion.z() == quaternion.z() &&
           world.quaternion.scalar() == quaternion.scalar();
}

QVector3D baseAxis(const QString &axis)
{
    // Any name other than X and Y gives the Z axis; the caller passes X, Y and Z.
    return axis == "X" ? QVector3D(1, 0, 0) : (axis == "Y" ? QVector3D(0, 1, 0) : QVector3D(0, 0, 1));
}

// Everything the per-axis search reads, fixed once per description.
struct GizmoView {
    const PerspectiveCamera &camera;
    const TransformGizmo &gizmo;
    SceneNode &pickers;
    QRectF viewport;
    QPointF centre;
};

// Casts nine rays, through the point and its eight neighbours one pixel away, and demands that
// each of them meets the axis first. A point that works for just one exact pixel is thus turned
// down.
bool raysHitAxisFirst(const GizmoView &view, const QPointF &point, const QString &axis)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPointF screen = point + QPointF(dx, dy);
            // The inverse of the mapping in _project: with left 100 and width 800, x = 700 gives
            // 600 / 800 * 2 - 1 = 0.5.
            const QPointF ndc((screen.x() - view.viewport.left()) / view.viewport.width() * 2 - 1,
                              1 - (screen.y() - view.viewport.top()) / view.viewport.height() * 2);
            Raycaster raycaster;
            raycaster.setFromCamera(ndc, view.camera);
            QList<RaycastHit> hits = raycaster.intersectObject(view.pickers, true);
            std::stable_sort(hits.begin(), hits.end(),
                             [](const RaycastHit &a, const RaycastHit &b) { return a.distance < b.distance; });
            // Hidden pickers are passed over, so that a hidden one in front does not block the
            // visible handle behind it.
            const auto nearest = std::find_if(hits.cbegin(), hits.cend(),
                                              [](const RaycastHit &hit) { return hit.object->isVisible(); });
            if (nearest == hits.cend() || nearest->object->name() != axis) {
                return false;
            }
        }
    }
    return true;
}

// The cheap position tests come before the nine ray casts. Points near the gizmo's centre are
// refused, since the handles of different axes lie close together there.
bool isUsablePoint(const GizmoView &view, const QPointF &point, const QString &axis)
{
    const QRectF &area = view.viewport;
    const bool inside = point.x() >= area.left() + kViewportInset && point.x() < area.right() - kViewportInset &&
                        point.y() >= area.top() + kViewportInset && point.y() < area.bottom() - kViewportInset;
    if (!inside || QLineF(point, view.centre).length() < kMinimumDistanceFromCentre) {
        return false;
    }
    return raysHitAxisFirst(view, point, axis);
}

struct VerifiedHandle {
    QPointF hitPoint;
    std::optional<QRectF> geometryBounds;
};

// Looks for a usable point on one handle and collects the screen box of its vertices on the way.
// The geometry must have at least one vertex, which verifyAxis checks, because the centroid
// divides by their number.
std::optional<VerifiedHandle> verifyHandle(const GizmoView &view, const Mesh &handle, const QString &axis)
{
    const QList<QVector3D> &vertices = handle.geometry()->positions();
    QVector3D centroid;
    for (const QVector3D &vertex : vertices) {
        centroid += vertex;
    }
    centroid /= float(vertices.size());
    const QMatrix4x4 &world = handle.matrixWorld();
    std::optional<QRectF> bounds;
    for (const QVector3D &vertex : vertices) {
        // Vertices that cannot be projected are left out of the bounds, which may therefore cover
        // part of the handle or stay empty.
        if (const std::optional<QPointF> point = _project(world.map(vertex), view.camera, view.viewport)) {
            const QRectF box(*point, QSizeF(kVertexBoxSide, kVertexBoxSide));
            bounds = bounds ? bounds->united(box) : box;
        }
    }
    // The centroid is tried first, but on a ring it falls into the hole, so points spread over the
    // vertices follow. 100 vertices give a step of 4 and 25 samples; fewer than 48 give a step of
    // 1, so each one is tried.
    QList<QVector3D> candidates{centroid};
    const qsizetype step = std::max<qsizetype>(1, vertices.size() / kVertexSamples);
    for (qsizetype i = 0; i < vertices.size(); i += step) {
        // Pulled inwards: a point on the very rim of a handle is easily missed by a neighbouring ray.
        candidates.append(vertices[i] * 0.9f + centroid * 0.1f);
    }
    for (const QVector3D &candidate : candidates) {
        const std::optional<QPointF> point = _project(world.map(candidate), view.camera, view.viewport);
        if (point && isUsablePoint(view, *point, axis)) {
            return VerifiedHandle{*point, bounds};
        }
    }
    return std::nullopt;
}

// Several pickers may carry the same axis name; the first one with a usable point wins. The kind
// is tested before the cast to Mesh.
std::optional<VerifiedHandle> verifyAxis(const GizmoView &view, const QString &axis)
{
    for (SceneNode *child : view.pickers.children()) {
        const auto *handle = child->kind() == SceneNodeKind::mesh ? static_cast<const Mesh *>(child) : nullptr;
        if (!handle || !handle->isVisible() || handle->name() != axis || !handle->geometry() ||
            handle->geometry()->vertexCount() == 0) {
            continue;
        }
        if (std::optional<VerifiedHandle> verified = verifyHandle(view, *handle, axis)) {
            return verified;
        }
    }
    return std::nullopt;
}

std::optional<OrderedVariantMap> describeAxis(const GizmoView &view, const QString &axis)
{
    const std::optional<VerifiedHandle> verified = verifyAxis(view, axis);
    if (!verified) {
        return std::nullopt;
    }
    const TransformGizmo &gizmo = view.gizmo;
    const bool local = gizmo.space() == TransformGizmo::Space::local;
    const QVector3D axisWorld = local ? gizmo.cachedWorldQuaternion().rotatedVector(baseAxis(axis)) : baseAxis(axis);
    const bool rotate = gizmo.mode() == TransformGizmo::Mode::rotate;
    // For rotation, the step runs across both the axis and the line of sight. Looking straight
    // along the axis makes the cross product zero, and the length test below then drops the entry.
    const QVector3D drag = rotate ? QVector3D::crossProduct(axisWorld, gizmo.eye()).normalized() : axisWorld;
    const std::optional<QPointF> moved =
        _project(gizmo.cachedWorldPosition() + drag * float(kDragProbeLength), view.camera, view.viewport);
    if (!moved) {
        return std::nullopt;
    }
    const QPointF difference = *moved - view.centre;
    const double length = std::hypot(difference.x(), difference.y());
    // An axis pointing at the viewer hardly moves on screen. It has no dependable drag direction,
    // and the divisions by length below need a value that is not zero.
    if (length < kMinimumDragPixels) {
        return std::nullopt;
    }
    const QString mode = TransformGizmo::modeName(gizmo.mode());
    const QString key = QStringLiteral("3d.gizmo.") + mode + '.' + axis;
    const QPointF hit = verified->hitPoint;
    OrderedVariantMap entry{
        {"id", QStringLiteral("key:") + key},
        {"key", key},
        {"identity", QStringLiteral("explicit")},
        {"kind", QStringLiteral("gizmo")},
        {"role", QStringLiteral("gizmo")},
        {"label", mode + ' ' + axis},
        {"axis", axis},
        {"mode", mode},
        {"space", TransformGizmo::spaceName(gizmo.space())},
        {"axis_world_direction", vectorList(axisWorld)},
        {"enabled", gizmo.isEnabled()},
        {"visible", true},
        {"bounds", QVariant::fromValue(_rect(QRectF(hit.x() - kHitBoxSide / 2, hit.y() - kHitBoxSide / 2,
                                                    kHitBoxSide, kHitBoxSide)))},
        {"hit_point", QVariant::fromValue(OrderedVariantMap{{"x", hit.x()}, {"y", hit.y()}})},
        {"pick_verified", true},
    };
    // Inserted between pick_verified and drag_direction to keep the order of the keys; without
    // bounds the key is absent.
    if (verified->geometryBounds) {
        entry.insert("geometry_bounds", QVariant::fromValue(_rect(*verified->geometryBounds)));
    }
    entry.insert("drag_direction", QVariant::fromValue(OrderedVariantMap{{"x", difference.x() / length},
                                                                         {"y", difference.y() / length}}));
    return entry;
}

} // namespace

QList<OrderedVariantMap> describeGizmoControls(const PerspectiveCamera &camera, const TransformGizmo &gizmo,
                                               const QRectF &viewport, bool interactive)
{
    // Written as !(x > 0) so that a size that is not a number is refused along with zero and
    // negative ones.
    if (!(viewport.width() > 0) || !(viewport.height() > 0) || !interactive || !gizmo.isVisible()) {
        return {};
    }
    const SceneNode *object = gizmo.object();
    if (!object || !_renderedTransformIsCurrent(*object) || !_renderedTransformIsCurrent(camera)) {
        return {};
    }
    // The nodes may be current while the gizmo still holds poses from an earlier update; its
    // handles would then be placed for another view or target.
    if (!_cachedWorldPoseMatches(*object, gizmo.cachedWorldPosition(), gizmo.cachedWorldQuaternion()) ||
        !_cachedWorldPoseMatches(camera, gizmo.cachedCameraPosition(), gizmo.cachedCameraQuaternion())) {
        return {};
    }
    SceneNode *pickers = gizmo.pickGroup(gizmo.mode());
    if (!pickers) {
        return {};
    }
    const std::optional<QPointF> centre = _project(gizmo.cachedWorldPosition(), camera, viewport);
    if (!centre) {
        return {};
    }
    const GizmoView view{camera, gizmo, *pickers, viewport, *centre};
    QList<OrderedVariantMap> controls;
    for (const QString &axis : {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}) {
        if (std::optional<OrderedVariantMap> entry = describeAxis(view, axis)) {
            controls.append(std::move(*entry));
        }
    }
    return controls;
}

OrderedVariantMap describeGizmoTarget(const SceneNode &target)
{
    const QQuaternion &q = target.quaternion();
    return {{"target_position", vectorList(target.position())},
            {"target_quaternion", QVariantList{double(q.x()), double(q.y()), double(q.z()), double(q.scalar())}}};
}

} // namespace kestrix
