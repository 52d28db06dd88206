/*
 * Stores a node's local transform, derives its matrices on request and manages its owned children.
 * A setter compares first, stores the value and calls touch, which raises this node's revision and
 * runs the listener at the top of the tree. Setters leave the matrices stale. A world matrix is
 * the parent's stored world matrix times the local one, so ancestors have to be computed before
 * descendants. World getters and point mappings read the stored matrix as it is, so run an update
 * before them.
 */
#include "kestrix_gui_core/scene/scene_node.h"

#include "kestrix_gui_core/scene/scene_math.h"

#include <algorithm>
#include <atomic>

namespace kestrix {

namespace {

quint64 nextNodeId()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

} // namespace

SceneNode::SceneNode(QString name) : _id(nextNodeId()), _name(std::move(name)) {}

SceneNode::~SceneNode() = default;

void SceneNode::touch()
{
    ++_revision;
    // Only this node's revision has grown; ancestors keep theirs, and a listener set on a node
    // below the top stays silent.
    SceneNode *top = this;
    while (top->_parent) {
        top = top->_parent;
    }
    if (top->_treeChangeListener) {
        top->_treeChangeListener();
    }
}

void SceneNode::setName(const QString &name)
{
    if (_name != name) {
        _name = name;
        touch();
    }
}

void SceneNode::setPosition(const QVector3D &position)
{
    if (_position != position) {
        _position = position;
        touch();
    }
}

void SceneNode::setRotation(const Euler &rotation)
{
    if (_rotation != rotation) {
        _rotation = rotation;
        // Derived here so that the two forms of the rotation stay in step; updateMatrix reads only
        // the quaternion.
        _quaternion = rotation.toQuaternion();
        touch();
    }
}

void SceneNode::setRotationComponent(int axis, double radians)
{
    Euler rotation = _rotation;
    rotation.setComponent(axis, radians);
    setRotation(rotation);
}

void SceneNode::setQuaternion(const QQuaternion &quaternion)
{
    if (_quaternion != quaternion) {
        _quaternion = quaternion;
        _rotation = Euler::fromQuaternion(quaternion);
        touch();
    }
}

void SceneNode::setScale(const QVector3D &scale)
{
    if (_scale != scale) {
        _scale = scale;
        touch();
    }
}

void SceneNode::setVisible(bool visible)
{
    if (_visible != visible) {
        _visible = visible;
        touch();
    }
}

// Up to three setters report a change, so the tree listener may run several times. The closing
// updateMatrix recomposes the local matrix even when auto update is off.
void SceneNode::applyMatrix(const QMatrix4x4 &matrix)
{
    const TransformParts parts = SceneMath::decompose(matrix);
    setPosition(parts.position);
    setScale(parts.scale);
    setQuaternion(parts.quaternion);
    updateMatrix();
}

void SceneNode::updateMatrix()
{
    _matrix = SceneMath::compose(_position, _quaternion, _scale);
}

void SceneNode::computeWorldMatrix()
{
    if (_matrixAutoUpdate) {
        updateMatrix();
    }
    _matrixWorld = _parent ? _parent->_matrixWorld * _matrix : _matrix;
    worldMatrixChanged();
}

void SceneNode::updateMatrixWorld()
{
    computeWorldMatrix();
    for (const auto &child : _children) {
        child->updateMatrixWorld();
    }
}

void SceneNode::updateWorldMatrix(bool updateParents, bool updateChildren)
{
    // The recursion climbs to the root before anything is computed, so matrices are built
    // top-down; passing false for the children leaves siblings alone.
    if (updateParents && _parent) {
        _parent->updateWorldMatrix(true, false);
    }
    if (updateChildren) {
        updateMatrixWorld();
    } else {
        computeWorldMatrix();
    }
}

QVector3D SceneNode::worldPosition() const
{
    return QVector3D(_matrixWorld(0, 3), _matrixWorld(1, 3), _matrixWorld(2, 3));
}

QQuaternion SceneNode::worldQuaternion() const
{
    return SceneMath::decompose(_matrixWorld).quaternion;
}

QVector3D SceneNode::worldScale() const
{
    return SceneMath::decompose(_matrixWorld).scale;
}

QVector3D SceneNode::localToWorld(const QVector3D &point) const
{
    return _matrixWorld.map(point);
}

QVector3D SceneNode::worldToLocal(const QVector3D &point) const
{
    // A matrix that cannot be inverted, such as one with a zero scale, yields the identity in Qt,
    // so the point comes back unchanged.
    return _matrixWorld.inverted().map(point);
}

void SceneNode::lookAt(const QVector3D &target)
{
    updateWorldMatrix(true, false);
    const QVector3D from = worldPosition();
    static const QVector3D up(0, 1, 0);
    // lookAtRotation aims +Z from its second argument towards its first, so swapping them decides
    // whether -Z or +Z faces the target.
    QQuaternion rotation =
        pointsNegativeZ() ? SceneMath::lookAtRotation(from, target, up) : SceneMath::lookAtRotation(target, from, up);
    if (_parent) {
        const QQuaternion parentRotation = SceneMath::decompose(_parent->_matrixWorld).quaternion;
        // World rotation is parent times local, so the parent's inverse on the left leaves the
        // local part.
        rotation = parentRotation.inverted() * rotation;
    }
    setQuaternion(rotation);
}

QList<SceneNode *> SceneNode::children() const
{
    QList<SceneNode *> result;
    result.reserve(qsizetype(_children.size()));
    for (const auto &child : _children) {
        result.append(child.get());
    }
    return result;
}

void SceneNode::adopt(std::unique_ptr<SceneNode> child)
{
    if (!child) {
        return;
    }
    child->_parent = this;
    _children.push_back(std::move(child));
    touch();
}

std::unique_ptr<SceneNode> SceneNode::remove(SceneNode *child)
{
    const auto found = std::find_if(_children.begin(), _children.end(),
                                    [child](const std::unique_ptr<SceneNode> &owned) { return owned.get() == child; });
    if (found == _children.end()) {
        return nullptr;
    }
    std::unique_ptr<SceneNode> taken = std::move(*found);
    _children.erase(found);
    taken->_parent = nullptr;
    touch();
    return taken;
}

// The returned pointer owns this very node, so a caller that drops the result destroys it. A root
// gives null.
std::unique_ptr<SceneNode> SceneNode::removeFromParent()
{
    return _parent ? _parent->remove(this) : nullptr;
}

void SceneNode::clear()
{
    for (const auto &child : _children) {
        child->_parent = nullptr;
    }
    _children.clear();
    touch();
}

void SceneNode::traverse(const std::function<void(SceneNode &)> &visitor)
{
    visitor(*this);
    for (const auto &child : _children) {
        child->traverse(visitor);
    }
}

void SceneNode::traverse(const std::function<void(const SceneNode &)> &visitor) const
{
    visitor(*this);
    for (const auto &child : _children) {
        // The cast picks the const overload, since unique_ptr hands out a non-const node even from
        // a const list.
        static_cast<const SceneNode &>(*child).traverse(visitor);
    }
}

SceneNode *SceneNode::findByName(const QString &name)
{
    if (_name == name) {
        return this;
    }
    for (const auto &child : _children) {
        if (SceneNode *found = child->findByName(name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace kestrix
