/*
 * Walks the given nodes, tests each mesh in its own local space and collects the crossings in
 * world space, sorted by distance. The world ray is carried through the inverse world matrix, so
 * vertices need no transforming; a bounding box test rejects most misses before the loop over
 * triangles. The range applies to world distances.
 */
#include "kestrix_gui_core/scene/raycaster.h"

#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"

#include <algorithm>

namespace kestrix {

void Raycaster::setFromCamera(const QPointF &ndc, const PerspectiveCamera &camera)
{
    const QVector3D origin = camera.worldPosition();
    // A depth of 0.5 lies between the clipping planes; another depth there would give the same
    // direction, since the ray starts at the camera.
    const QVector3D through = camera.unproject(QVector3D(float(ndc.x()), float(ndc.y()), 0.5f));
    _ray = Ray(origin, through - origin);
}

void Raycaster::setRange(double near, double far)
{
    _near = near;
    _far = far;
}

QList<RaycastHit> Raycaster::intersectObject(SceneNode &object, bool recursive) const
{
    QList<RaycastHit> hits;
    collect(object, recursive, hits);
    // The stable sort leaves hits at equal distances in the order they were visited.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const RaycastHit &a, const RaycastHit &b) { return a.distance < b.distance; });
    return hits;
}

QList<RaycastHit> Raycaster::intersectObjects(const QList<SceneNode *> &objects, bool recursive) const
{
    QList<RaycastHit> hits;
    for (SceneNode *object : objects) {
        // Duplicates are not removed: an object listed along with its ancestor is tested twice in
        // a recursive call.
        collect(*object, recursive, hits);
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const RaycastHit &a, const RaycastHit &b) { return a.distance < b.distance; });
    return hits;
}

void Raycaster::collect(SceneNode &object, bool recursive, QList<RaycastHit> &hits) const
{
    // This check is what makes the cast to `Mesh` in `intersectMesh` valid.
    if (object.kind() == SceneNodeKind::mesh) {
        intersectMesh(object, hits);
    }
    // Children are visited even if the node itself is no mesh or was missed.
    if (recursive) {
        for (int i = 0; i < object.childCount(); ++i) {
            collect(*object.childAt(i), true, hits);
        }
    }
}

void Raycaster::intersectMesh(SceneNode &node, QList<RaycastHit> &hits) const
{
    const auto &mesh = static_cast<const Mesh &>(node);
    const Geometry &geometry = *mesh.geometry();
    if (geometry.vertexCount() == 0) {
        return;
    }
    bool invertible = false;
    const QMatrix4x4 inverse = node.matrixWorld().inverted(&invertible);
    // A mesh flattened by a zero scale has no inverse, so it cannot be hit.
    if (!invertible) {
        return;
    }
    const Ray local = _ray.transformed(inverse);
    if (!local.distanceToBox(geometry.boundingBox())) {
        return;
    }
    const MaterialSide side = mesh.material()->side;
    const QList<QVector3D> &positions = geometry.positions();
    const int triangles = geometry.triangleCount();
    for (int face = 0; face < triangles; ++face) {
        const auto [ia, ib, ic] = geometry.triangle(face);
        // Indices beyond the position list would read out of bounds, so such a triangle is
        // skipped.
        if (ia >= quint32(positions.size()) || ib >= quint32(positions.size()) || ic >= quint32(positions.size())) {
            continue;
        }
        const QVector3D &a = positions[ia], &b = positions[ib], &c = positions[ic];
        // Swapping a and c reverses the winding, so culling then keeps the back faces. Front culls
        // as given, and other sides accept both.
        const std::optional<QVector3D> crossing = side == MaterialSide::back
                                                      ? local.intersectTriangle(c, b, a, true)
                                                      : local.intersectTriangle(a, b, c, side == MaterialSide::front);
        if (!crossing) {
            continue;
        }
        const QVector3D world = node.matrixWorld().map(*crossing);
        // Measured in world space because local distances change with the mesh's scale: at a
        // uniform scale of 2, a local 3 is 6 here.
        const double distance = _ray.origin().distanceToPoint(world);
        if (distance < _near || distance > _far) {
            continue;
        }
        hits.append(RaycastHit{distance, world, &node, face});
    }
}

} // namespace kestrix
