#pragma once

#include "kestrix_gui_core/scene/euler.h"

#include <QList>
#include <QMatrix4x4>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include <functional>
#include <memory>
#include <vector>

namespace kestrix {

enum class SceneNodeKind {
    node,
    group,
    scene,
    mesh,
    line,
    points,
    ambientLight,
    directionalLight,
    hemisphereLight,
    perspectiveCamera,
    transformGizmo,
};

// One named node of the 3D scene tree: a local transform (position, Euler rotation kept in step
// with a quaternion, scale), visibility and owned children. The local and world matrices are
// stored and change only when an update is asked for, so code that moves several nodes pays for
// one update. A parent owns its children; the root belongs to whoever built the tree (the 3D
// view, a loader result, a test).
class SceneNode {
public:
    explicit SceneNode(QString name = {});
    virtual ~SceneNode();
    SceneNode(const SceneNode &) = delete;
    SceneNode &operator=(const SceneNode &) = delete;

    virtual SceneNodeKind kind() const { return SceneNodeKind::node; }

    // Unique for the life of the process; lets a renderer mirror nodes without keeping pointers.
    quint64 id() const { return _id; }
    // Grows with every change of this node's own properties or child list (setting a value
    // that is already there changes nothing), so a renderer can skip untouched nodes.
    quint64 revision() const { return _revision; }

    const QString &name() const { return _name; }
    void setName(const QString &name);

    const QVector3D &position() const { return _position; }
    void setPosition(const QVector3D &position);
    const Euler &rotation() const { return _rotation; }
    void setRotation(const Euler &rotation);
    // Replaces one Euler component (0 = X, 1 = Y, 2 = Z) and keeps the other two.
    void setRotationComponent(int axis, double radians);
    const QQuaternion &quaternion() const { return _quaternion; }
    void setQuaternion(const QQuaternion &quaternion);
    const QVector3D &scale() const { return _scale; }
    void setScale(const QVector3D &scale);
    bool isVisible() const { return _visible; }
    void setVisible(bool visible);

    // Called after every change (as counted by `revision`) of this node or any node below it, as long as this
    // node is the top of its tree: a renderer that owns the root learns that it has something to draw
    // without looking. A node taken into another tree reports to that tree's top instead.
    void setTreeChangeListener(std::function<void()> listener) { _treeChangeListener = std::move(listener); }

    bool matrixAutoUpdate() const { return _matrixAutoUpdate; }
    void setMatrixAutoUpdate(bool on) { _matrixAutoUpdate = on; }
    const QMatrix4x4 &matrix() const { return _matrix; }
    // Sets the local transform from a matrix (split into position, quaternion and scale).
    void applyMatrix(const QMatrix4x4 &matrix);
    const QMatrix4x4 &matrixWorld() const { return _matrixWorld; }

    // Recomposes the local matrix from position, quaternion and scale.
    void updateMatrix();
    // Recomputes the world matrix of this node and all below it from the parent's stored one.
    virtual void updateMatrixWorld();
    // Optionally brings the ancestors up to date first and the descendants afterwards.
    void updateWorldMatrix(bool updateParents, bool updateChildren);

    QVector3D worldPosition() const;
    QQuaternion worldQuaternion() const;
    QVector3D worldScale() const;
    QVector3D localToWorld(const QVector3D &point) const;
    QVector3D worldToLocal(const QVector3D &point) const;

    // Turns the node towards a world point: cameras and lights point their -Z axis at it,
    // every other node its +Z axis.
    void lookAt(const QVector3D &target);

    SceneNode *parent() const { return _parent; }
    int childCount() const { return int(_children.size()); }
    SceneNode *childAt(int index) const { return _children.at(size_t(index)).get(); }
    QList<SceneNode *> children() const;

    template <typename T> T *add(std::unique_ptr<T> child)
    {
        T *raw = child.get();
        adopt(std::unique_ptr<SceneNode>(std::move(child)));
        return raw;
    }
    // Takes a child out of this node; an unknown node gives nothing.
    std::unique_ptr<SceneNode> remove(SceneNode *child);
    std::unique_ptr<SceneNode> removeFromParent();
    void clear();

    // Depth-first, pre-order, this node first. The visitor must not change the child lists.
    void traverse(const std::function<void(SceneNode &)> &visitor);
    void traverse(const std::function<void(const SceneNode &)> &visitor) const;
    // First node with exactly this name in pre-order, this node included.
    SceneNode *findByName(const QString &name);

protected:
    virtual bool pointsNegativeZ() const { return false; }
    virtual void worldMatrixChanged() {}
    void touch();
    // Sets a property of a subclass; a value that is already there is no change.
    template <typename T> void assign(T &field, const T &value)
    {
        if (field != value) {
            field = value;
            touch();
        }
    }

private:
    void adopt(std::unique_ptr<SceneNode> child);
    void computeWorldMatrix();

    quint64 _id;
    quint64 _revision = 0;
    QString _name;
    QVector3D _position;
    Euler _rotation;
    QQuaternion _quaternion;
    QVector3D _scale{1, 1, 1};
    bool _visible = true;
    bool _matrixAutoUpdate = true;
    QMatrix4x4 _matrix;
    QMatrix4x4 _matrixWorld;
    SceneNode *_parent = nullptr;
    std::vector<std::unique_ptr<SceneNode>> _children;
    std::function<void()> _treeChangeListener;
};

} // namespace kestrix
