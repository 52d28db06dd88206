/*
 * Places handles around an attached object and turns pointer drags into moves or rotations of it.
 * Invisible pickers are ray-tested on hover to choose the axis; a press records the starting pose,
 * moves are measured from that start, and a release clears the axis. Each updateMatrixWorld caches
 * the poses of object, parent and camera and then places and colours the handles. The pointer code
 * reads those caches, so an update has to run between attaching and pointer input.
 */
#include "kestrix_gui_core/scene/transform_gizmo.h"

#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/raycaster.h"
#include "kestrix_gui_core/scene/scene_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrix {

namespace {

constexpr double kPi = std::numbers::pi;
// Handles nearly parallel to the line of sight are useless and hidden.
constexpr double kAxisHideThreshold = 0.99;
// Plane handles seen nearly edge-on likewise.
constexpr double kPlaneHideThreshold = 0.2;
const QColor kHighlight(255, 255, 0);

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBlue(0, 0, 255);

// Each call has to give a fresh material: highlightHandle recolours in place, and sharing would
// light up other handles too. With depth test and depth writes off, the handles show through the
// object they surround.
std::shared_ptr<Material> handleMaterial(const QColor &color, double opacity, bool visible)
{
    auto material = Material::basic(color);
    material->opacity = opacity;
    material->transparent = true;
    material->depthTest = false;
    material->depthWrite = false;
    material->side = MaterialSide::both;
    material->visible = visible;
    return material;
}

// Bakes the handle's placement into its own geometry copy, so that every handle can later be
// placed with the gizmo's pose alone.
std::unique_ptr<Mesh> makeHandle(const QString &name, const std::shared_ptr<Geometry> &shape, const QVector3D &position,
                                 const Euler &rotation, std::shared_ptr<Material> material)
{
    // The shape is shared by several handles and applyMatrix changes geometry in place, so it
    // works on a copy.
    auto geometry = shape->clone();
    geometry->applyMatrix(SceneMath::compose(position, rotation.toQuaternion(), QVector3D(1, 1, 1)));
    return std::make_unique<Mesh>(std::move(geometry), std::move(material), name);
}

QVector3D unitAxis(QChar letter)
{
    return letter == 'X' ? QVector3D(1, 0, 0) : (letter == 'Y' ? QVector3D(0, 1, 0) : QVector3D(0, 0, 1));
}

QColor axisColor(QChar letter)
{
    return letter == 'X' ? kRed : (letter == 'Y' ? kGreen : kBlue);
}

// Both directions of an axis carry the same name, so grabbing either side selects the same drag
// axis. The names must match those of the visible handles, since highlightHandle compares them
// with the hovered name.
void buildTranslatePickers(SceneNode &group)
{
    const auto cone = GeometryFactory::cylinder(0.2, 0, 0.6, 4);
    const auto plane = GeometryFactory::box(0.2, 0.2, 0.01);
    auto material = [] { return handleMaterial(QColor(255, 255, 255), 0.15, false); };
    group.add(makeHandle("X", cone, {0.3f, 0, 0}, {0, 0, -kPi / 2}, material()));
    group.add(makeHandle("X", cone, {-0.3f, 0, 0}, {0, 0, kPi / 2}, material()));
    group.add(makeHandle("Y", cone, {0, 0.3f, 0}, {0, 0, 0}, material()));
    group.add(makeHandle("Y", cone, {0, -0.3f, 0}, {0, 0, kPi}, material()));
    group.add(makeHandle("Z", cone, {0, 0, 0.3f}, {kPi / 2, 0, 0}, material()));
    group.add(makeHandle("Z", cone, {0, 0, -0.3f}, {-kPi / 2, 0, 0}, material()));
    group.add(makeHandle("XY", plane, {0.15f, 0.15f, 0}, {0, 0, 0}, material()));
    group.add(makeHandle("YZ", plane, {0, 0.15f, 0.15f}, {0, kPi / 2, 0}, material()));
    group.add(makeHandle("XZ", plane, {0.15f, 0, 0.15f}, {-kPi / 2, 0, 0}, material()));
}

void buildTranslateHandles(SceneNode &group)
{
    const auto arrow = GeometryFactory::cylinder(0, 0.04, 0.1, 12);
    const auto shaft = GeometryFactory::cylinder(0.0075, 0.0075, 0.5, 3);
    const auto plane = GeometryFactory::box(0.15, 0.15, 0.01);
    // A turn of -90 degrees about Z takes +Y to +X, and one of +90 degrees about X takes +Y to +Z,
    // so shapes running along Y end up on their axis.
    const Euler alongAxis[3] = {{0, 0, -kPi / 2}, {0, 0, 0}, {kPi / 2, 0, 0}};
    const QString letters = "XYZ";
    for (int i = 0; i < 3; ++i) {
        const QChar letter = letters[i];
        const QVector3D axis = unitAxis(letter);
        group.add(makeHandle(letter, arrow, axis * 0.5f, alongAxis[i], handleMaterial(axisColor(letter), 1.0, true)));
        group.add(makeHandle(letter, shaft, axis * 0.25f, alongAxis[i], handleMaterial(axisColor(letter), 1.0, true)));
    }
    group.add(makeHandle("XY", plane, {0.15f, 0.15f, 0}, {0, 0, 0}, handleMaterial(kBlue, 0.5, true)));
    group.add(makeHandle("YZ", plane, {0, 0.15f, 0.15f}, {0, kPi / 2, 0}, handleMaterial(kRed, 0.5, true)));
    group.add(makeHandle("XZ", plane, {0.15f, 0, 0.15f}, {-kPi / 2, 0, 0}, handleMaterial(kGreen, 0.5, true)));
}

// Rings lie in the plane normal to their axis.
const Euler kRingRotation[3] = {{0, -kPi / 2, -kPi / 2}, {kPi / 2, 0, 0}, {0, 0, -kPi / 2}};

void buildRotatePickers(SceneNode &group)
{
    const auto ring = GeometryFactory::torus(0.5, 0.1, 4, 24);
    const QString letters = "XYZ";
    for (int i = 0; i < 3; ++i) {
        group.add(
            makeHandle(letters[i], ring, {}, kRingRotation[i], handleMaterial(QColor(255, 255, 255), 0.15, false)));
    }
}

void buildRotateHandles(SceneNode &group)
{
    const auto ring = GeometryFactory::torus(0.5, 0.0075, 3, 64);
    const QString letters = "XYZ";
    for (int i = 0; i < 3; ++i) {
        group.add(makeHandle(letters[i], ring, {}, kRingRotation[i], handleMaterial(axisColor(letters[i]), 1.0, true)));
    }
}

} // namespace

TransformGizmo::TransformGizmo(PerspectiveCamera *camera) : SceneNode("TransformGizmo"), _camera(camera)
{
    buildHandles();
    setVisible(false);
}

void TransformGizmo::buildHandles()
{
    // The order has to follow the Mode values, which index both group arrays.
    const char *names[3] = {"translate", "rotate", "scale"};
    for (int mode = 0; mode < 3; ++mode) {
        _handleGroups[mode] = add(std::make_unique<Group>(QString(names[mode]) + ".handles"));
        _pickGroups[mode] = add(std::make_unique<Group>(QString(names[mode]) + ".pickers"));
        // Pickers exist for ray tests only.
        _pickGroups[mode]->setVisible(false);
    }
    buildTranslatePickers(*_pickGroups[0]);
    buildTranslateHandles(*_handleGroups[0]);
    buildRotatePickers(*_pickGroups[1]);
    buildRotateHandles(*_handleGroups[1]);
    // Records the resting colours before any highlight can change them. Pickers get no entry,
    // which is how highlightHandle knows to leave them alone.
    for (SceneNode *group : _handleGroups) {
        for (SceneNode *handle : group->children()) {
            const auto &material = static_cast<Mesh *>(handle)->material();
            _looks.insert(handle, HandleLook{material->color, material->opacity});
        }
    }
}

SceneNode *TransformGizmo::pickGroup(Mode mode) const
{
    return _pickGroups[int(mode)];
}

SceneNode *TransformGizmo::handleGroup(Mode mode) const
{
    return _handleGroups[int(mode)];
}

void TransformGizmo::attach(SceneNode *object)
{
    _object = object;
    setVisible(true);
    emitEvent(Event::change);
}

void TransformGizmo::detach()
{
    _object = nullptr;
    setVisible(false);
    setAxis({});
    emitEvent(Event::change);
}

void TransformGizmo::setMode(Mode mode)
{
    if (_mode != mode) {
        _mode = mode;
        emitEvent(Event::modeChanged);
        emitEvent(Event::change);
    }
}

void TransformGizmo::setSpace(Space space)
{
    if (_space != space) {
        _space = space;
        emitEvent(Event::spaceChanged);
        emitEvent(Event::change);
    }
}

void TransformGizmo::setEnabled(bool enabled)
{
    if (_enabled != enabled) {
        _enabled = enabled;
        emitEvent(Event::change);
    }
}

// Raises no event, since no handle's look depends on it; the next pointerMove picks it up. No
// value, zero or a negative one means free rotation.
void TransformGizmo::setRotationSnap(std::optional<double> radians)
{
    _rotationSnap = radians;
}

void TransformGizmo::setSize(double size)
{
    _size = size;
    emitEvent(Event::change);
}

void TransformGizmo::setAxis(const QString &axis)
{
    if (_axis != axis) {
        _axis = axis;
        emitEvent(Event::axisChanged);
        emitEvent(Event::change);
    }
}

void TransformGizmo::setDragging(bool dragging)
{
    if (_dragging != dragging) {
        _dragging = dragging;
        emitEvent(Event::draggingChanged);
        emitEvent(Event::change);
    }
}

// The object's own update starts from its parent's stored world matrix, so the ancestors must
// already be current. With nothing attached, the cached pose stays as it was.
void TransformGizmo::updateMatrixWorld()
{
    if (_object) {
        _object->updateMatrixWorld();
        TransformParts parent;
        if (SceneNode *owner = _object->parent()) {
            parent = SceneMath::decompose(owner->matrixWorld());
        }
        _parentQuaternionInverse = parent.quaternion.inverted();
        _parentScale = parent.scale;
        const TransformParts world = SceneMath::decompose(_object->matrixWorld());
        _worldPosition = world.position;
        _worldQuaternion = world.quaternion;
        _worldQuaternionInverse = world.quaternion.inverted();
    }
    if (_camera) {
        _camera->updateMatrixWorld();
        const TransformParts camera = SceneMath::decompose(_camera->matrixWorld());
        _cameraPosition = camera.position;
        _cameraQuaternion = camera.quaternion;
    }
    _eye = (_cameraPosition - _worldPosition).normalized();
    placeHandles();
    SceneNode::updateMatrixWorld();
}

// Handles receive world poses as their local transform, which only fits while the gizmo, its
// groups and any parent have identity transforms.
void TransformGizmo::placeHandles()
{
    const double fov = _camera ? _camera->fov() : 50.0;
    // Constant size on screen: the handles grow with their distance from the camera.
    const double factor =
        _worldPosition.distanceToPoint(_cameraPosition) * std::min(1.9 * std::tan(kPi * fov / 360), 7.0);
    // With a 50 degree field of view, distance 10 and size 1, the factor is 10 * 1.9 * tan(25
    // degrees), about 8.86, and the scale about 2.2. The cap of 7 keeps very wide views from
    // blowing the handles up.
    const float scale = float(factor * _size / 4);
    // Scale acts before rotation in a node's matrix, so it can only follow the object's own axes;
    // scale mode therefore ignores world space.
    const QQuaternion orientation = _space == Space::local || _mode == Mode::scale ? _worldQuaternion : QQuaternion();
    for (int mode = 0; mode < 3; ++mode) {
        _handleGroups[mode]->setVisible(mode == int(_mode));
        for (SceneNode *group : {_handleGroups[mode], _pickGroups[mode]}) {
            for (SceneNode *handle : group->children()) {
                placeHandle(*handle, orientation, scale);
            }
        }
    }
}

void TransformGizmo::placeHandle(SceneNode &handle, const QQuaternion &orientation, float scale)
{
    handle.setVisible(true);
    handle.setPosition(_worldPosition);
    handle.setQuaternion(orientation);
    handle.setScale(QVector3D(scale, scale, scale));
    const QString &name = handle.name();
    if (handle.parent() == _handleGroups[0] || handle.parent() == _pickGroups[0]) {
        bool hide = false;
        if (name.size() == 1) {
            // The absolute dot product is the cosine between axis and line of sight: above 0.99
            // they are within about 8 degrees of each other, from either end.
            hide = std::abs(QVector3D::dotProduct(orientation.rotatedVector(unitAxis(name[0])), _eye)) >
                   kAxisHideThreshold;
        } else if (name.size() == 2) {
            const QChar normalAxis = name == "XY" ? 'Z' : (name == "YZ" ? 'X' : 'Y');
            // For a plane the test uses the normal: below 0.2 the line of sight lies within about
            // 12 degrees of the plane itself.
            hide = std::abs(QVector3D::dotProduct(orientation.rotatedVector(unitAxis(normalAxis)), _eye)) <
                   kPlaneHideThreshold;
        }
        if (hide) {
            handle.setScale(QVector3D(1e-10f, 1e-10f, 1e-10f));
            handle.setVisible(false);
        }
    }
    highlightHandle(handle);
}

void TransformGizmo::highlightHandle(SceneNode &handle)
{
    const auto look = _looks.constFind(&handle);
    if (look == _looks.constEnd()) {
        return;
    }
    auto &material = *static_cast<Mesh &>(handle).material();
    const QString &name = handle.name();
    // A plane drag also lights up its two axes.
    const bool active = _enabled && !_axis.isEmpty() && (name == _axis || (name.size() == 1 && _axis.contains(name)));
    // With axis XY the handles X, Y and XY light up; with axis X the plane handles do not.
    material.color = active ? kHighlight : look->color;
    material.opacity = active ? 1.0 : look->opacity;
}

QVector3D TransformGizmo::planeNormal() const
{
    const QQuaternion orientation = _space == Space::local || _mode == Mode::scale ? _worldQuaternion : QQuaternion();
    if (_mode == Mode::rotate || _axis.isEmpty() || _axis == "XYZ") {
        // A free rotation drag works on the plane facing the camera.
        return _cameraQuaternion.rotatedVector(QVector3D(0, 0, 1));
    }
    if (_axis.size() == 2) {
        const QChar normalAxis = _axis == "XY" ? 'Z' : (_axis == "YZ" ? 'X' : 'Y');
        return orientation.rotatedVector(unitAxis(normalAxis));
    }
    // The plane holds the axis and faces the camera as much as it can.
    const QVector3D axis = orientation.rotatedVector(unitAxis(_axis[0]));
    // Together the two cross products leave the part of the eye direction at right angles to the
    // axis. For axis X and eye (0.6, 0, 0.8), align is (0, 0.8, 0) and the normal (0, 0, 0.8),
    // which becomes (0, 0, 1).
    const QVector3D align = QVector3D::crossProduct(_eye, axis);
    const QVector3D normal = QVector3D::crossProduct(axis, align);
    return normal.lengthSquared() > 0 ? normal.normalized() : _cameraQuaternion.rotatedVector(QVector3D(0, 0, 1));
}

// Callers check the camera first, as it is dereferenced here. The plane passes through the
// object's cached position; no result means that the ray gives no distance to it.
std::optional<QVector3D> TransformGizmo::intersectPlane(const QPointF &ndc) const
{
    Raycaster raycaster;
    raycaster.setFromCamera(ndc, *_camera);
    const QVector3D normal = planeNormal();
    std::optional<double> distance = raycaster.ray().distanceToPlane(_worldPosition, normal);
    if (!distance) {
        return std::nullopt;
    }
    return raycaster.ray().at(*distance);
}

// The axis is frozen while dragging, so a pointer that leaves the handle keeps its drag.
void TransformGizmo::pointerHover(const QPointF &ndc)
{
    if (!_object || _dragging || !_camera) {
        return;
    }
    Raycaster raycaster;
    raycaster.setFromCamera(ndc, *_camera);
    QString hovered;
    for (const RaycastHit &hit : raycaster.intersectObject(*pickGroup(_mode), true)) {
        if (hit.object->isVisible()) {
            hovered = hit.object->name();
            break;
        }
    }
    setAxis(hovered);
}

// Needs an axis from an earlier pointerHover, so a press without one does nothing.
void TransformGizmo::pointerDown(const QPointF &ndc, int button)
{
    if (!_object || _dragging || button != 0 || !_enabled || !_camera || _axis.isEmpty()) {
        return;
    }
    if (const std::optional<QVector3D> point = intersectPlane(ndc)) {
        _object->updateMatrixWorld();
        _positionStart = _object->position();
        _quaternionStart = _object->quaternion();
        _worldPositionStart = SceneMath::decompose(_object->matrixWorld()).position;
        _pointStart = *point - _worldPositionStart;
    }
    setDragging(true);
    emitEvent(Event::mouseDown);
}

void TransformGizmo::pointerMove(const QPointF &ndc)
{
    if (!_object || _axis.isEmpty() || !_dragging || !_enabled || !_camera) {
        return;
    }
    const std::optional<QVector3D> point = intersectPlane(ndc);
    if (!point) {
        return;
    }
    // For an object at x = 2 pressed at 2.5, _pointStart is 0.5; a pointer at 4 gives 4 - 2 - 0.5
    // = 1.5. Measuring from the start rather than from the last event keeps rounding errors from
    // piling up.
    const QVector3D offset = (*point - _worldPositionStart) - _pointStart;
    if (_mode == Mode::translate) {
        // Local space expresses the offset in the object's axes first, so that clearing components
        // drops the object's own directions rather than the world's.
        QVector3D moved = _space == Space::local ? _worldQuaternionInverse.rotatedVector(offset) : offset;
        for (int component = 0; component < 3; ++component) {
            if (!_axis.contains(QChar('X' + component))) {
                moved[component] = 0;
            }
        }
        // Position is stored in the parent's frame, so both branches end there: _quaternionStart
        // leads from the object's axes to the parent's, the inverse parent rotation from the
        // world's.
        moved = _space == Space::local ? _quaternionStart.rotatedVector(moved)
                                       : _parentQuaternionInverse.rotatedVector(moved);
        // Under a parent scaled by 2, a world move of 1.5 becomes 0.75.
        _object->setPosition(_positionStart + moved / _parentScale);
    } else if (_mode == Mode::rotate && _axis.size() == 1) {
        rotateObject(*point - _worldPositionStart, offset);
    } else {
        return;
    }
    emitEvent(Event::change);
    emitEvent(Event::objectChange);
}

void TransformGizmo::rotateObject(const QVector3D &pointEnd, const QVector3D &offset)
{
    QVector3D axis = unitAxis(_axis[0]);
    const QVector3D worldAxis = _space == Space::local ? _worldQuaternion.rotatedVector(axis) : axis;
    const QVector3D tangent = QVector3D::crossProduct(worldAxis, _eye);
    double angle = 0;
    bool facingCamera = false;
    if (tangent.lengthSquared() == 0) {
        // A ring seen face on: follow the pointer's angle around the centre instead.
        facingCamera = true;
        const QVector3D start = _pointStart.normalized();
        const QVector3D end = pointEnd.normalized();
        // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
        angle = std::acos(std::clamp(double(QVector3D::dotProduct(start, end)), -1.0, 1.0));
        // acos loses the direction, so the cross product supplies it: a sweep that is
        // counterclockwise as seen from the camera stays positive.
        if (QVector3D::dotProduct(QVector3D::crossProduct(end, start), _eye) >= 0) {
            angle = -angle;
        }
        axis = _eye;
    } else {
        const double distance = _worldPosition.distanceToPoint(_cameraPosition);
        // Pointer travel is turned into radians: at distance 10 the speed is 2, so 0.5 along the
        // tangent turns by 1 radian.
        const double speed = distance > 0 ? 20 / distance : 0;
        angle = QVector3D::dotProduct(offset, tangent.normalized()) * speed;
    }
    if (_rotationSnap && *_rotationSnap > 0) {
        // With a step of 0.3, an angle of 1 radian is 3.33 steps, rounds to 3 and ends at 0.9.
        angle = std::round(angle / *_rotationSnap) * *_rotationSnap;
    }
    if (_space == Space::local && !facingCamera) {
        // Multiplying on the right turns about the object's own axis, on the left about an axis in
        // the parent's frame, hence the conversion in the other branch.
        _object->setQuaternion((_quaternionStart * SceneMath::axisAngle(axis, angle)).normalized());
    } else {
        axis = _parentQuaternionInverse.rotatedVector(axis);
        _object->setQuaternion((SceneMath::axisAngle(axis, angle) * _quaternionStart).normalized());
    }
}

void TransformGizmo::pointerUp(int button)
{
    if (button != 0) {
        return;
    }
    if (_dragging && !_axis.isEmpty()) {
        // Sent while the axis and the dragging flag are still set, so listeners can see which drag
        // ended.
        emitEvent(Event::mouseUp);
    }
    setDragging(false);
    setAxis({});
}

int TransformGizmo::addListener(Listener listener)
{
    const int id = _nextListenerId++;
    _listeners.append({id, std::move(listener)});
    return id;
}

void TransformGizmo::removeListener(int id)
{
    _listeners.removeIf([id](const auto &entry) { return entry.first == id; });
}

void TransformGizmo::emitEvent(Event event)
{
    // A copy, so that a listener may add or remove listeners.
    const auto listeners = _listeners;
    // A listener removed by another one during this event still gets it, and one added now waits
    // for the next.
    for (const auto &[id, listener] : listeners) {
        listener(event);
    }
}

QString TransformGizmo::eventName(Event event)
{
    // With no default label, -Wswitch can point out an enumerator that has no name here; the
    // return after the switch covers values outside the enum.
    switch (event) {
    case Event::change:
        return QStringLiteral("change");
    case Event::axisChanged:
        return QStringLiteral("axis-changed");
    case Event::mouseDown:
        return QStringLiteral("mouseDown");
    case Event::mouseUp:
        return QStringLiteral("mouseUp");
    case Event::draggingChanged:
        return QStringLiteral("dragging-changed");
    case Event::objectChange:
        return QStringLiteral("objectChange");
    case Event::modeChanged:
        return QStringLiteral("mode-changed");
    case Event::spaceChanged:
        return QStringLiteral("space-changed");
    }
    return {};
}

QString TransformGizmo::modeName(Mode mode)
{
    switch (mode) {
    case Mode::translate:
        return QStringLiteral("translate");
    case Mode::rotate:
        return QStringLiteral("rotate");
    case Mode::scale:
        return QStringLiteral("scale");
    }
    return {};
}

QString TransformGizmo::spaceName(Space space)
{
    return space == Space::local ? QStringLiteral("local") : QStringLiteral("world");
}

} // namespace kestrix
