#pragma once

#include <QMatrix4x4>
#include <QVector3D>

namespace kestrix {

class SceneNode;

// Axis-aligned bounding box. An empty box has min = +inf and max = -inf, so that the first
// point expanded into it becomes both corners.
class Box3 {
public:
    Box3();
    Box3(const QVector3D &min, const QVector3D &max) : _min(min), _max(max) {}

    const QVector3D &min() const { return _min; }
    const QVector3D &max() const { return _max; }
    bool isEmpty() const;
    void makeEmpty();
    void expandByPoint(const QVector3D &point);
    void unite(const Box3 &other);
    // The centre and the size of an empty box are zero.
    QVector3D center() const;
    QVector3D size() const;
    bool containsPoint(const QVector3D &point) const;
    bool intersectsBox(const Box3 &other) const;
    // The box around the eight transformed corners.
    Box3 transformed(const QMatrix4x4 &matrix) const;

    // Box around every geometry in the subtree, in world coordinates. The world matrices are
    // brought up to date on the way down (ancestors of `object` are taken as they are); hidden
    // nodes count as well.
    static Box3 fromObject(SceneNode &object);

private:
    static void expandByObject(Box3 &box, SceneNode &object);

    QVector3D _min;
    QVector3D _max;
};

} // namespace kestrix
