/*
 * Keeps an axis-aligned box as two corners and grows it by points, by other boxes or by a whole
 * scene subtree. The inverted infinities of an empty box let expandByPoint work without a special
 * first case, but they must not enter other arithmetic, so the methods that combine or derive
 * values test isEmpty first. For a subtree, each node's local geometry box is carried into world
 * space and united with the result.
 */
#include "kestrix_gui_core/scene/box3.h"

#include "kestrix_gui_core/scene/geometry.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/points.h"

#include <algorithm>
#include <limits>

namespace kestrix {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The casts rely on kind() matching the real class. The pointer is borrowed from the node and may
// be null; nodes of other kinds add nothing themselves, but their children are still visited.
const Geometry *geometryOf(const SceneNode &node)
{
    switch (node.kind()) {
    case SceneNodeKind::mesh:
        return static_cast<const Mesh &>(node).geometry().get();
    case SceneNodeKind::line:
        return static_cast<const Line &>(node).geometry().get();
    case SceneNodeKind::points:
        return static_cast<const Points &>(node).geometry().get();
    default:
        return nullptr;
    }
}

} // namespace

Box3::Box3() : _min(kInfinity, kInfinity, kInfinity), _max(-kInfinity, -kInfinity, -kInfinity) {}

bool Box3::isEmpty() const
{
    // One inverted axis is enough. Equal corners do not count as empty, so a single point is a
    // valid box of size zero.
    return _max.x() < _min.x() || _max.y() < _min.y() || _max.z() < _min.z();
}

void Box3::makeEmpty()
{
    *this = Box3();
}

void Box3::expandByPoint(const QVector3D &point)
{
    // The stored value is the first argument, so a NaN coordinate loses the comparison and leaves
    // the box unchanged.
    _min = QVector3D(std::min(_min.x(), point.x()), std::min(_min.y(), point.y()), std::min(_min.z(), point.z()));
    _max = QVector3D(std::max(_max.x(), point.x()), std::max(_max.y(), point.y()), std::max(_max.z(), point.z()));
}

void Box3::unite(const Box3 &other)
{
    // Expanding by the +inf corner of an empty box would push the maximum to infinity.
    if (other.isEmpty()) {
        return;
    }
    expandByPoint(other._min);
    expandByPoint(other._max);
}

QVector3D Box3::center() const
{
    return isEmpty() ? QVector3D() : (_min + _max) * 0.5f;
}

QVector3D Box3::size() const
{
    return isEmpty() ? QVector3D() : _max - _min;
}

bool Box3::containsPoint(const QVector3D &point) const
{
    return point.x() >= _min.x() && point.x() <= _max.x() && point.y() >= _min.y() && point.y() <= _max.y() &&
           point.z() >= _min.z() && point.z() <= _max.z();
}

bool Box3::intersectsBox(const Box3 &other) const
{
    // The boxes miss each other if they are apart on any one axis; touching faces count as an
    // intersection.
    return !(other._max.x() < _min.x() || other._min.x() > _max.x() || other._max.y() < _min.y() ||
             other._min.y() > _max.y() || other._max.z() < _min.z() || other._min.z() > _max.z());
}

Box3 Box3::transformed(const QMatrix4x4 &matrix) const
{
    if (isEmpty()) {
        return *this;
    }
    Box3 result;
    for (int corner = 0; corner < 8; ++corner) {
        // The bits of the number choose the corner: 5 is binary 101, so maximum x, minimum y,
        // maximum z. The result can be looser than the content: a unit square turned 45 degrees
        // about Z gets a box 1.41 wide.
        const QVector3D point((corner & 1) ? _max.x() : _min.x(), (corner & 2) ? _max.y() : _min.y(),
                              (corner & 4) ? _max.z() : _min.z());
        result.expandByPoint(matrix.map(point));
    }
    return result;
}

Box3 Box3::fromObject(SceneNode &object)
{
    Box3 box;
    expandByObject(box, object);
    return box;
}

void Box3::expandByObject(Box3 &box, SceneNode &object)
{
    // Has to run before matrixWorld() is read and before the children are visited, since their
    // world matrices build on this one.
    object.updateWorldMatrix(false, false);
    if (const Geometry *geometry = geometryOf(object)) {
        box.unite(geometry->boundingBox().transformed(object.matrixWorld()));
    }
    for (int i = 0; i < object.childCount(); ++i) {
        expandByObject(box, *object.childAt(i));
    }
}

} // namespace kestrix
